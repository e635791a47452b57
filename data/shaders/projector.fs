// Projector: the slide as an old projector throws it, into the lower left of the
// picture (the part of the origin tile that the lens sees).
//   alpha != 1: the slide itself, for the feedback buffer. The output alpha is the
//               weight of this frame against the frames before (the blend keeps a
//               moving average), so the picture fades up slowly at the start.
//   alpha == 1: the lamp's glow over the final picture, added to it.
// time is the music time in ms; one beat is 465.408 ms.
#version 120

uniform sampler2D texture0;   // the slide
uniform float width;
uniform float height;
uniform float time;           // ms
uniform float alpha;

varying vec2 tile;

const float kHalfView = 0.637070;   // tan(32.5 deg): half the view's height at depth 1
const float kBeat = 465.408;        // ms per beat
const float kFilmFrame = 41.6667;   // the projector runs at 24 frames a second

// Sections of the music, ms (bars of 1861.632 ms).
const float kDrumsIn = 29786.0;      // bar 17: the drums come in
const float kGroove = 59572.0;       // bar 33: the full groove and the theme
const float kBreak = 89358.0;        // bar 49: the floor drops out
const float kBuild = 104252.0;       // bar 57: the build into the cut
const float kCut = 111844.0;         // the next scene

float hash(vec2 p)
{
    return fract(sin(dot(p, vec2(12.9898, 78.233))) * 43758.5453);
}

// Smooth value noise.
float vnoise(vec2 p)
{
    vec2 i = floor(p);
    vec2 f = fract(p);
    f = f * f * (3.0 - 2.0 * f);
    float a = hash(i);
    float b = hash(i + vec2(1.0, 0.0));
    float c = hash(i + vec2(0.0, 1.0));
    float d = hash(i + vec2(1.0, 1.0));
    return mix(mix(a, b, f.x), mix(c, d, f.x), f.y);
}

void main()
{
    float aspect = width / height;
    float frameNo = floor(time / kFilmFrame);
    float beat = fract(time / kBeat);

    if (abs(alpha - 1.0) < 0.00001) {
        // The lamp: a warm glow from the lower left corner, breathing with the beat
        // once the drums have come in (bar 17, 29.8 s).
        vec2 p = gl_FragCoord.xy / height;
        float d = length(p);
        float drums = step(kDrumsIn, time) * (1.0 - step(kBuild, time));
        float glow = (0.10 + 0.12 * drums * exp(-beat * 5.0)) * (1.0 - smoothstep(0.05, 0.42, d));
        glow *= 0.85 + 0.15 * hash(vec2(frameNo, 3.1));
        gl_FragColor = vec4(sqrt(glow * vec3(1.0, 0.75, 0.45)), 1.0);
        return;
    }

    // Map the visible part of the tile to the whole slide.
    vec2 lo = vec2(max(0.0, 1.2 - kHalfView * aspect), 1.0 - kHalfView);
    vec2 uv = (tile - lo) / (vec2(1.0) - lo);

    // A slow push towards the two figures on the hill over the scene, and a kick of
    // the lens on every beat of the full groove.
    float push = clamp(time / kCut, 0.0, 1.0);
    float groove = step(kGroove, time) * (1.0 - step(kBreak, time));
    vec2 focus = vec2(0.40, 0.55);
    uv = focus + (uv - focus) / (1.0 + 0.35 * push * push + 0.015 * groove * exp(-beat * 7.0));

    // Gate weave: each film frame sits a little differently in the gate.
    vec2 weave = vec2(hash(vec2(frameNo, 1.7)) - 0.5, hash(vec2(frameNo, 9.2)) - 0.5);
    uv += weave * vec2(0.0025, 0.004) + vec2(0.0, 0.002 * sin(time * 0.0021));

    vec3 c = texture2D(texture0, uv).rgb;

    // Lamp: hot in the middle, falling off to the corners, warm, flickering per frame.
    vec2 q = uv - 0.5;
    float hot = 1.15 - 0.9 * dot(q, q) * 2.2;
    float flicker = 0.88 + 0.12 * hash(vec2(frameNo, 5.5));
    c *= hot * flicker * vec3(1.06, 0.98, 0.86);

    // Dust on the film: a few dark specks and a scratch that wander from frame to frame.
    vec2 cell = floor(uv * vec2(90.0, 60.0));
    float speck = step(0.9985, hash(cell + vec2(frameNo * 7.0, frameNo * 3.0)));
    float scratchX = hash(vec2(floor(frameNo / 6.0), 2.3));
    float scratch = (1.0 - smoothstep(0.0, 0.0015, abs(uv.x - scratchX))) * step(0.5, hash(vec2(floor(frameNo / 6.0), 4.4)));
    c = mix(c, vec3(0.05), speck * 0.8);
    c += scratch * 0.25;

    // The beat lifts the picture once the drums are in.
    float drums = step(kDrumsIn, time);
    c *= 1.0 + (0.12 + 0.12 * groove) * drums * exp(-beat * 6.0);

    // The lamp strikes and warms up over the first bars.
    float warm = smoothstep(0.0, 14000.0, time);
    c *= warm * (time < 3000.0 ? 0.5 + 0.5 * step(0.4, hash(vec2(frameNo, 7.7))) : 1.0);

    // When the floor drops out, the slide fades to sepia.
    float sepia = smoothstep(kBreak, kBreak + 3000.0, time) * (1.0 - smoothstep(kBuild, kBuild + 2000.0, time));
    float luma = dot(c, vec3(0.3, 0.59, 0.11));
    c = mix(c, luma * vec3(1.15, 0.92, 0.68), 0.85 * sepia);

    // The last bars burn the film from its hot spots out to white, into the next scene.
    float burn = smoothstep(kBuild, kCut, time);
    float blot = vnoise(uv * 5.0 + vec2(0.0, time * 0.0004));
    float edge = smoothstep(1.0 - burn * 1.3, 1.05 - burn * 1.3, blot);
    c = mix(c, vec3(1.0, 0.82, 0.55) * 1.4, edge);
    c = mix(c, vec3(1.0), smoothstep(0.85, 1.0, burn));

    // Outside the slide the lens shows nothing.
    float inside = step(0.0, uv.x) * step(uv.x, 1.0) * step(0.0, uv.y) * step(uv.y, 1.0);
    c *= inside;

    // Weight of this frame against the ones before: slow at first, quicker later.
    float weight = clamp(alpha * 0.5, 0.03, 0.6);
    gl_FragColor = vec4(c, weight);
}
