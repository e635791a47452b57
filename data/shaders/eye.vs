// Eye scene, grid stack and figure. Two kinds of geometry come through here:
//   the tile grid (unit squares on a 10-unit pitch, no normals): each tile is blown
//     up around its centre and rides a wave along its plane's normal;
//   the figure (the model, drawn with its node scale of 0.25): passed through with
//     its normal and texture coordinate for the hologram look.
// They are told apart by the modelview's scale: the grid's is a pure rotation.
#version 120

uniform float waveTime;     // 1 .. 1.16, grows slowly
uniform float waveWidth;    // about +-1000, swings over a minute
uniform float waveHeight;   // about +-314, swings several times a second
uniform float time;         // scene ms

varying vec2 tileUV;        // 0..1 across a tile
varying float tileSeed;     // one random number per tile
varying vec3 viewPos;       // eye-space position
varying vec3 viewNormal;    // eye-space normal (figure only)
varying float isFigure;     // 1 for the figure, 0 for the grid

const float kTileSize = 3.2;   // drawn tile size, in grid units (pitch 10)

void main()
{
    vec4 v = gl_Vertex;
    float scale = length(gl_ModelViewMatrix[0].xyz);
    if (scale < 0.75) {
        isFigure = 1.0;
        tileUV = gl_MultiTexCoord0.xy;
        tileSeed = 0.0;
        // Now and then a slice of the figure slips sideways.
        float slip = step(0.985, fract(sin(floor(v.y / 12.0) * 17.0 + floor(time / 90.0)) * 4375.85));
        v.x += slip * 6.0 * sin(time * 0.05);
        viewNormal = gl_NormalMatrix * gl_Normal;
    } else {
        isFigure = 0.0;
        vec2 cell = 10.0 * floor((v.xy + 0.5) / 10.0);
        vec2 local = v.xy - cell;
        tileUV = local;
        tileSeed = fract(sin(dot(cell, vec2(0.1271, 0.3117))) * 43758.5453);
        vec2 centre = cell + 0.5;
        v.xy = centre + (local - 0.5) * kTileSize;
        float k = 0.18 + 0.06 * clamp(waveWidth / 1000.0, -1.0, 1.0);
        float phase = dot(centre, vec2(k, k * 0.7)) - time * 0.003 * waveTime;
        v.z += clamp(waveHeight / 314.0, -1.0, 1.0) * 2.5 * sin(phase);
        viewNormal = vec3(0.0, 0.0, 1.0);
    }
    vec4 ev = gl_ModelViewMatrix * v;
    viewPos = ev.xyz;
    gl_Position = gl_ProjectionMatrix * ev;
}
