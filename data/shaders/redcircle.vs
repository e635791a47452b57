// Red circle: the tile grid as one turning plane; each tile is blown up around its
// centre and its corner coordinates (0..1) travel to the fragment stage.
#version 120

varying vec2 tileUV;

const float kTileSize = 7.0;   // drawn tile size, in grid units (pitch 10)

void main()
{
    vec4 v = gl_Vertex;
    vec2 cell = 10.0 * floor((v.xy + 0.5) / 10.0);
    vec2 local = v.xy - cell;
    tileUV = local;
    v.xy = cell + 0.5 + (local - 0.5) * kTileSize;
    gl_Position = gl_ModelViewProjectionMatrix * v;
}
