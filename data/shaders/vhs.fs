// VHS: the finished picture as a worn tape plays it back. Luma from the picture,
// colour smeared to the right (chroma bleed), lines that wobble with the tracking,
// a tracking band that rolls up the screen, head-switching noise at the bottom,
// tape noise and dropouts, scanlines. Every scene starts with a burst of tracking
// trouble, as if the tape had been cut there, and the show ends on black.
// Two fetches and no transcendental functions per pixel: this runs over the whole
// window every frame.
#version 120

uniform sampler2D texture0;   // the finished picture
uniform float width;
uniform float height;
uniform float time;           // scene ms / 100

varying vec4 frameState;      // x: splice, y: band position, z: roll, w: fade
varying float frameNo;

float hash(vec2 p)
{
    vec3 p3 = fract(vec3(p.xyx) * 0.1031);
    p3 += dot(p3, p3.yzx + 33.33);
    return fract((p3.x + p3.y) * p3.z);
}

void main()
{
    vec2 uv = gl_FragCoord.xy / vec2(width, height);
    float splice = frameState.x;
    float line = floor(uv.y * 480.0);
    float lineRnd = hash(vec2(line, frameNo));

    // Tracking: a gentle wave, per-line jitter, more of it in the rolling band.
    float band = 1.0 - smoothstep(0.0, 0.05 + 0.25 * splice, abs(uv.y - frameState.y));
    float jitter = (lineRnd - 0.5) * (0.0012 + 0.012 * band + 0.03 * splice);
    float wave = 0.003 * abs(fract(uv.y * 2.86 + time * 0.143) - 0.5) - 0.00075;
    // Head switching: the bottom lines are pulled to the right.
    float head = 1.0 - smoothstep(0.0, 0.025, uv.y);
    float x = uv.x + jitter + wave + head * 0.03 * lineRnd;
    float y = fract(uv.y + frameState.z);

    // Chroma bleed: luma from here, colour from here and further left.
    vec3 c0 = texture2D(texture0, vec2(x, y)).rgb;
    vec3 c1 = texture2D(texture0, vec2(x - 5.0 / width, y)).rgb;
    const vec3 kLuma = vec3(0.299, 0.587, 0.114);
    vec3 smear = (c0 + c1) * 0.5;
    vec3 c = vec3(dot(c0, kLuma)) + (smear - vec3(dot(smear, kLuma))) * 1.15;

    // Tape noise, dropouts (short bright streaks on a few lines), the band's snow.
    float n = hash(gl_FragCoord.xy + frameNo * vec2(13.0, 7.0)) - 0.5;
    c += n * (0.06 + 0.25 * band + 0.5 * splice);
    float dropX = fract(lineRnd * 57.31);
    float drop = step(0.9975, lineRnd) * step(dropX, uv.x) * step(uv.x, dropX + 0.08);
    c = mix(c, vec3(0.9), drop * 0.8);
    c = mix(c, vec3(0.5 + n), head * 0.5);

    // Scanlines, a lifted black, a soft vignette, and the fade at the show's end.
    c *= 0.86 + 0.14 * abs(fract(gl_FragCoord.y * 0.375) * 2.0 - 1.0);
    c = c * 0.94 + 0.03;
    vec2 q = uv - 0.5;
    c *= (1.0 - dot(q, q) * 0.6) * frameState.w;

    gl_FragColor = vec4(c, 1.0);
}
