// Cop scene: mugshots and fingerprint cards, stepping every 2 s with a sliced wipe
// from the previous picture (texture1) to the current one (texture0), under police
// lights that flash red and blue on the beats. Once the last pair (the ninth mugshot
// and its print) stays, each four-bar phrase shows one of them and "enhances" it: a
// zoom step on every bar towards a detail (the glasses, the print's core, the number,
// the stamp).
// The blend never clears: two frames in three it keeps src^2 + dst * dst_alpha, the
// third src^2 + dst * (1 - dst). The output alpha (0.458) holds the picture's alpha
// near 0.3, and the colour is the square root of 70% of the wanted picture, so that
// the picture settles on what is drawn, with a short trail and a film-like flicker.
// time is the scene time in units of 100 ms; the music's beat is 465.408 ms and the
// scene starts on a downbeat.
#version 120

uniform sampler2D texture0;   // the current picture
uniform sampler2D texture1;   // the picture before it
uniform float width;
uniform float height;
uniform float time;           // scene ms / 100
uniform float alpha;          // +-0.01: a small shake
uniform float grid;           // tan of the time in ms: wild, used as a glitch trigger

const float kBeat = 465.408;
const float kStep = 2000.0;       // ms per picture
const float kLastStep = 34000.0;  // from here on the last pair stays
const float kBar = 1861.632;      // ms per bar

float hash(vec2 p)
{
    return fract(sin(dot(p, vec2(12.9898, 78.233))) * 43758.5453);
}

void main()
{
    float ms = time * 100.0;
    vec2 uv = gl_FragCoord.xy / vec2(width, height);
    float beatNo = floor(ms / kBeat);
    float beat = fract(ms / kBeat);
    float bar = floor(beatNo / 4.0);

    // The break of the music (bars 17 to 24): slower, darker, no lights.
    float inBreak = step(16.0, bar) * (1.0 - step(24.0, bar));

    // A glitch band now and then, when grid runs off to a pole.
    float glitch = step(12.0, abs(grid));
    float bandY = hash(vec2(floor(ms / 50.0), 1.0));
    if (glitch > 0.5 && abs(uv.y - bandY) < 0.06)
        uv.x += 0.04 * (hash(vec2(bandY, 2.0)) - 0.5);
    uv.x += alpha * 0.3;

    // Each picture pushes in slowly while it is up.
    float phase = fract(ms / kStep);
    vec2 p = 0.5 + (uv - 0.5) * (1.0 - 0.05 * phase);

    // Sliced wipe from the previous picture during the first 0.4 s of each step.
    float slice = hash(vec2(floor(uv.y * 18.0), floor(ms / kStep)));
    float showNew = step(slice * 0.4, phase);
    if (ms >= kLastStep) {
        // Enhance: phrase by phrase, mugshot and print in turn, a zoom step per bar.
        float since = (ms - kLastStep) / kBar;
        float phrase = floor(since / 4.0);
        float barIn = floor(mod(since, 4.0));
        float ease = smoothstep(0.0, 0.08, fract(since));
        float zoom = 1.0 + 0.8 * (barIn - 1.0 + ease) * step(0.5, barIn + ease);
        float which = mod(phrase, 4.0);
        vec2 focus = which < 0.5 ? vec2(0.50, 0.58) : which < 1.5 ? vec2(0.50, 0.50)
                   : which < 2.5 ? vec2(0.47, 0.20) : vec2(0.76, 0.88);
        p = focus + (uv - focus) / zoom;
        // A burst of the wipe's slices at each step.
        showNew = mod(phrase, 2.0) < 0.5 ? 0.0 : 1.0;
        if (fract(since) < 0.03 && hash(vec2(floor(uv.y * 30.0), since)) > 0.5)
            showNew = 1.0 - showNew;
    }
    vec3 c = showNew > 0.5 ? texture2D(texture0, p).rgb : texture2D(texture1, p).rgb;

    // Grade: crushed blacks, cold highlights.
    c = max(c - 0.06, 0.0) * 1.12;
    c *= vec3(0.92, 0.97, 1.08);

    // Police lights: red from the left on even beats, blue from the right on odd.
    float flash = exp(-beat * 4.0) * (1.0 - inBreak);
    float side = mod(beatNo, 2.0) < 0.5 ? 1.0 - uv.x : uv.x;
    vec3 light = mod(beatNo, 2.0) < 0.5 ? vec3(1.0, 0.08, 0.1) : vec3(0.1, 0.25, 1.0);
    c += light * flash * side * side * 0.75;
    c *= 1.0 - 0.35 * inBreak;

    gl_FragColor = vec4(sqrt(clamp(c, 0.0, 1.0) * 0.7), 0.458);
}
