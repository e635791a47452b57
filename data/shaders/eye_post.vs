// Eye scene, the two full-picture passes. The feedback pass draws the quad turned by
// 45 degrees about the view axis, the composite draws it square: the turn tells the
// fragment stage which job it has. What changes only from frame to frame (the
// feedback's turn, the room's drift, the beat) is worked out here, once per vertex.
// time is the scene time in ms; the section starts on a downbeat.
#version 120

uniform float time;           // scene ms

varying float feedback;       // 1 in the feedback pass
varying vec4 turn;            // the feedback's rotation and zoom as a 2x2 matrix
varying vec4 drift;           // xy: the room's drift, z: red split, w: room brightness

const float kBeat = 465.408;

void main()
{
    feedback = abs(gl_ModelViewMatrix[0][1]) > 0.3 ? 1.0 : 0.0;
    float a = 0.012 * sin(time * 0.0004);
    turn = vec4(cos(a), sin(a), -sin(a), cos(a)) * 0.972;
    float beat = exp(-fract(time / kBeat) * 3.5);
    drift = vec4(sin(time * 0.00031) * 0.015, cos(time * 0.00023) * 0.015, 0.004 + 0.006 * beat, 0.30 + 0.70 * beat);
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
}
