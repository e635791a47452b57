// Projector: the slide as an old projector throws it, into the lower left of the
// picture (the part of the origin tile that the lens sees).
//   alpha != 1: the slide itself, for the feedback buffer. The output alpha is the
//               weight of this frame against the frames before (the blend keeps a
//               moving average), so the picture builds up over the first frames.
//   alpha == 1: the lamp's glow over the final picture, added to it.
// time is the music time in ms; one beat is 465.408 ms.
#version 120
#extension GL_EXT_gpu_shader4 : require   // texelFetch2D, textureSize2D

uniform sampler2D texture0;   // the slide
uniform float width;
uniform float height;
uniform float time;           // ms
uniform float alpha;

varying vec2 tile;
varying vec4 gate;            // xy: gate weave, z: lamp flicker, w: scratch x (-1: none)
varying vec4 look;            // x: brightness, y: sepia, z: burn, w: zoom

const float kHalfView = 0.637070;   // tan(32.5 deg): half the view's height at depth 1
const float kBeat = 465.408;
const float kFilmFrame = 41.6667;
const float kDrumsIn = 29786.0;
const float kBuild = 104252.0;

float hash(vec2 p)
{
    vec3 p3 = fract(vec3(p.xyx) * 0.1031);
    p3 += dot(p3, p3.yzx + 33.33);
    return fract((p3.x + p3.y) * p3.z);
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
    if (abs(alpha - 1.0) < 0.00001) {
        // The lamp: a warm glow from the lower left corner, breathing with the beat
        // while the drums play.
        float d = length(gl_FragCoord.xy / height);
        float drums = step(kDrumsIn, time) * (1.0 - step(kBuild, time));
        float glow = (0.10 + 0.12 * drums * exp(-fract(time / kBeat) * 5.0)) * (1.0 - smoothstep(0.05, 0.42, d));
        gl_FragColor = vec4(sqrt(glow * gate.z * vec3(1.0, 0.75, 0.45)), 1.0);
        return;
    }

    // Map the visible part of the tile to the whole slide, then push in.
    float aspect = width / height;
    vec2 lo = vec2(max(0.0, 1.2 - kHalfView * aspect), 1.0 - kHalfView);
    vec2 uv = (tile - lo) / (vec2(1.0) - lo);
    const vec2 kFocus = vec2(0.40, 0.55);
    uv = kFocus + (uv - kFocus) / look.w + gate.xy;

    // One texel, unfiltered: the slide is drawn about the size it is stored, and the
    // feedback stretches it with whole texels anyway; a filtered read of the
    // compressed slide would cost the software rasterizer several times as much.
    vec2 size = vec2(textureSize2D(texture0, 0));
    vec3 c = texelFetch2D(texture0, ivec2(clamp(floor(uv * size), vec2(0.0), size - 1.0)), 0).rgb;

    // Lamp: hot in the middle, falling off to the corners, warm, flickering.
    vec2 q = uv - 0.5;
    c *= (1.15 - 1.98 * dot(q, q)) * gate.z * look.x * vec3(1.06, 0.98, 0.86);

    // Dust: a few dark specks per frame, and the scratch.
    float frameNo = floor(time / kFilmFrame);
    float speck = step(0.9985, hash(floor(uv * vec2(90.0, 60.0)) + vec2(frameNo * 7.0, frameNo * 3.0)));
    c = mix(c, vec3(0.05), speck * 0.8);
    c += 0.25 * (1.0 - smoothstep(0.0, 0.0015, abs(uv.x - gate.w)));

    // Sepia when the floor drops out.
    float luma = dot(c, vec3(0.3, 0.59, 0.11));
    c = mix(c, luma * vec3(1.15, 0.92, 0.68), 0.85 * look.y);

    // The burn: hot spots eat the film out to white, into the next scene.
    if (look.z > 0.0) {
        float blot = vnoise(uv * 5.0 + vec2(0.0, time * 0.0004));
        float edge = smoothstep(1.0 - look.z * 1.3, 1.05 - look.z * 1.3, blot);
        c = mix(c, vec3(1.4, 1.15, 0.77), edge);
        c = mix(c, vec3(1.0), smoothstep(0.85, 1.0, look.z));
    }

    // Outside the slide the lens shows nothing.
    vec2 inside = step(vec2(0.0), uv) * step(uv, vec2(1.0));
    c *= inside.x * inside.y;

    // Weight of this frame against the ones before: slow at first, quicker later.
    gl_FragColor = vec4(c, clamp(alpha * 0.5, 0.03, 0.6));
}
