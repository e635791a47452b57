// Eye scene, grid stack and figure (see eye.vs).
//   Grid: every tile is an eye (texture0 = grayeye); the eyes blink in waves across
//     the grid and fade into the distance. The output alpha is the weight of the
//     tile against what the feedback buffer held.
//   Figure: texture0 is the figure's skin (bound by its material); drawn as a
//     hologram: back faces dropped (there is no depth test), a bright rim, rising
//     scan bands.
// time is the scene time in ms; the section starts on a downbeat, 465.408 ms a beat.
#version 120

uniform sampler2D texture0;
uniform float time;

varying vec2 tileUV;
varying float tileSeed;
varying vec3 viewPos;
varying vec3 viewNormal;
varying float isFigure;

const float kBeat = 465.408;

void main()
{
    if (isFigure > 0.5) {
        if (!gl_FrontFacing)
            discard;
        vec3 n = normalize(viewNormal);
        vec3 toEye = normalize(-viewPos);
        float facing = abs(dot(n, toEye));
        float rim = pow(1.0 - facing, 2.0);
        vec3 skin = texture2D(texture0, tileUV).rgb;
        float bands = 0.75 + 0.25 * sin(viewPos.y * 1.2 - time * 0.006);
        float beat = exp(-fract(time / kBeat) * 4.0);
        vec3 c = skin * (0.6 + 0.4 * facing) * bands + rim * vec3(0.5, 1.0, 0.95) * (1.2 + 0.6 * beat);
        gl_FragColor = vec4(c, 0.35 + 0.6 * rim);
        return;
    }

    // The lids close now and then, a wave of blinks running through the tiles.
    float beats = time / kBeat;
    float blinkPhase = fract(beats / 8.0 + tileSeed * 0.25);
    float open = 1.0 - exp(-abs(blinkPhase - 0.5) * 30.0);
    vec2 uv = tileUV;
    float lid = step(abs(uv.y - 0.5), 0.5 * open + 0.001);
    vec3 eye = texture2D(texture0, vec2(uv.x, 0.5 + (uv.y - 0.5) / max(open, 0.05))).rgb * lid;

    float dist = -viewPos.z;
    float fog = clamp(1.0 - (dist - 40.0) / 260.0, 0.0, 1.0);
    vec3 tint = mix(vec3(0.75, 0.85, 1.0), vec3(1.0, 0.7, 0.75), tileSeed);
    vec3 c = eye * tint * fog;
    float a = (0.25 + 0.5 * dot(eye, vec3(0.333))) * fog;
    gl_FragColor = vec4(c, a);
}
