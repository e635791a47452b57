// Eye scene, full-picture passes:
//   feedback (into the eye buffer itself): the buffer, zoomed and turned a little,
//     fading; the blend keeps src * (1 - src_alpha) + dst^2, so the output is what
//     is left after dst^2, scaled back. Output alpha 0.3 keeps the buffer's alpha
//     near 0.3 for the grid pass after it.
//   composite (into the final picture): the room (texture1) flashes up on every beat
//     and dims between; the eye buffer (texture0) is laid over it like light, its red
//     pulled apart from green and blue.
// time is the scene time in ms; the section starts on a downbeat.
#version 120

uniform sampler2D texture0;   // the eye buffer
uniform sampler2D texture1;   // a room (composite only)
uniform float width;
uniform float height;
uniform float time;           // scene ms

varying float feedback;

const float kBeat = 465.408;
const float kOutAlpha = 0.3;

void main()
{
    vec2 uv = gl_FragCoord.xy / vec2(width, height);
    float beat = fract(time / kBeat);

    if (feedback > 0.5) {
        vec2 p = uv - 0.5;
        float a = 0.012 * sin(time * 0.0004);
        p = mat2(cos(a), sin(a), -sin(a), cos(a)) * p * 0.972;
        vec3 moved = texture2D(texture0, p + 0.5).rgb;
        vec3 here = texture2D(texture0, uv).rgb;
        vec3 want = moved * 0.90;
        vec3 c = max(want - here * here, 0.0) / (1.0 - kOutAlpha);
        gl_FragColor = vec4(c, kOutAlpha);
        return;
    }

    vec2 drift = vec2(sin(time * 0.00031), cos(time * 0.00023)) * 0.015;
    vec3 room = texture2D(texture1, (uv - 0.5) * 0.95 + 0.5 + drift).rgb;
    float split = 0.004 + 0.006 * exp(-beat * 4.0);
    float r = texture2D(texture0, uv + vec2(split, 0.0)).r;
    vec3 eyes = texture2D(texture0, uv).rgb;
    eyes.r = r;
    float flash = 0.30 + 0.70 * exp(-beat * 3.5);
    vec3 c = room * flash * vec3(0.9, 0.85, 1.0);
    c = 1.0 - (1.0 - c) * (1.0 - eyes * 1.2);
    gl_FragColor = vec4(c, 1.0);
}
