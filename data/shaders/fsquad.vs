// Full-screen quad for the feedback, copy and text passes (see fsquad.fs). Which job
// this pass has, and what changes only from frame to frame, is worked out here, once
// per vertex.
#version 120

uniform float time;
uniform float alpha;
uniform float gamma;
uniform float grid;

varying vec4 job;        // x: 1 copy, y: 1 feedback, z: 1 text; w: the text's swell
varying float flicker;   // the copy's brightness

const float kBeat = 465.408;   // ms per beat

void main()
{
    float copy = alpha > 0.5 ? 1.0 : 0.0;
    float feedback = (1.0 - copy) * (alpha >= 0.0999 && gamma < 2.0 ? 1.0 : 0.0);
    job = vec4(copy, feedback, 1.0 - copy - feedback, 1.0 - 0.06 * exp(-fract(time / kBeat) * 5.0));
    flicker = 1.0 + 0.05 * clamp(grid - 1.0, -1.0, 1.0);
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
}
