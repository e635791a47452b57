// Cop scene: mugshots and fingerprint cards, stepping every 2 s with a sliced wipe
// from the previous picture (texture1) to the current one (texture0), under police
// lights that flash red and blue on the beats. Once the last pair (the ninth mugshot
// and its print) stays, each four-bar phrase shows one of them and "enhances" it: a
// zoom step on every bar towards a detail.
// The blend never clears: two frames in three it keeps src^2 + dst * dst_alpha, the
// third src^2 + dst * (1 - dst). The output alpha (0.458) holds the picture's alpha
// near 0.3, and the colour is the square root of 70% of the wanted picture, so that
// the picture settles on what is drawn, with a short trail and a film-like flicker.
// time is the scene time in units of 100 ms; the scene starts on a downbeat.
#version 120

uniform sampler2D texture0;   // the current picture
uniform sampler2D texture1;   // the picture before it
uniform float width;
uniform float height;
uniform float alpha;          // +-0.01: a small shake

varying vec4 framing;         // xy: zoom centre, z: zoom, w: which picture (-1: the wipe)
varying vec4 light;           // rgb: police light, a: 1 when it comes from the left
varying vec4 glitch;          // x: band centre (-1: none), y: band shift, z: step phase, w: step
varying float dim;            // the picture's brightness

float hash(vec2 p)
{
    vec3 p3 = fract(vec3(p.xyx) * 0.1031);
    p3 += dot(p3, p3.yzx + 33.33);
    return fract((p3.x + p3.y) * p3.z);
}

void main()
{
    vec2 uv = gl_FragCoord.xy / vec2(width, height);
    if (abs(uv.y - glitch.x) < 0.06)
        uv.x += glitch.y;
    uv.x += alpha * 0.3;
    vec2 p = framing.xy + (uv - framing.xy) / framing.z;

    // Which picture: during a step's first 0.4 s the slices switch one by one; in the
    // enhance phrases one picture, with a burst of slices at each zoom step.
    float slice = hash(vec2(floor(uv.y * 18.0), glitch.w));
    float showNew;
    if (framing.w < 0.0)
        showNew = step(slice * 0.4, glitch.z);
    else
        showNew = abs(framing.w - step(glitch.z, 0.03) * step(0.5, hash(vec2(floor(uv.y * 30.0), glitch.w))));
    vec3 c;
    if (showNew > 0.5)
        c = texture2D(texture0, p).rgb;
    else
        c = texture2D(texture1, p).rgb;

    // Grade: crushed blacks, cold highlights; the police light from its side.
    c = max(c - 0.06, 0.0) * vec3(1.03, 1.086, 1.21);
    float side = mix(uv.x, 1.0 - uv.x, light.a);
    c = c * dim + light.rgb * side * side;

    gl_FragColor = vec4(sqrt(clamp(c, 0.0, 1.0) * 0.7), 0.458);
}
