// Projector: draws the slide on the tile grid. The visible tile is the one at the
// origin; its object coordinates (0..1) travel to the fragment stage.
#version 120

varying vec2 tile;   // object coordinates of the grid vertex

void main()
{
    tile = gl_Vertex.xy;
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
}
