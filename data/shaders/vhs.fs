// VHS: the finished picture as a worn tape plays it back. Luma from the picture,
// colour smeared to the right (chroma bleed), lines that wobble with the tracking,
// a tracking band that rolls up the screen, head-switching noise at the bottom,
// tape noise and dropouts, scanlines. Every scene starts with a burst of tracking
// trouble, as if the tape had been cut there, and the show ends on black.
// time is the scene time in units of 100 ms.
#version 120

uniform sampler2D texture0;   // the finished picture
uniform float width;
uniform float height;
uniform float time;           // scene ms / 100

const float kEnd = 1120.0;    // scene time (x100 ms) past any scene but the last's end

float hash(vec2 p)
{
    return fract(sin(dot(p, vec2(12.9898, 78.233))) * 43758.5453);
}

vec3 toYIQ(vec3 c)
{
    return mat3(0.299, 0.596, 0.211, 0.587, -0.274, -0.523, 0.114, -0.322, 0.312) * c;
}

vec3 toRGB(vec3 c)
{
    return mat3(1.0, 1.0, 1.0, 0.956, -0.272, -1.106, 0.621, -0.647, 1.703) * c;
}

void main()
{
    vec2 uv = gl_FragCoord.xy / vec2(width, height);
    float line = floor(uv.y * 480.0);
    float frameNo = floor(time * 3.0);           // the noise changes every 33 ms

    // Trouble at the splice: strong at a scene's first moments, gone after 1.2 s.
    float splice = 1.0 - smoothstep(0.0, 12.0, time);

    // Tracking: a gentle wave, per-line jitter, and a band rolling up the screen.
    float bandY = fract(time * 0.004);
    float band = 1.0 - smoothstep(0.0, 0.05 + 0.25 * splice, abs(uv.y - bandY));
    float jitter = (hash(vec2(line, frameNo)) - 0.5) * (0.0012 + 0.012 * band + 0.03 * splice);
    float wave = 0.0015 * sin(uv.y * 18.0 + time * 0.9);
    // Head switching: the bottom lines are pulled to the right.
    float head = 1.0 - smoothstep(0.0, 0.025, uv.y);
    float x = uv.x + jitter + wave + head * 0.03 * hash(vec2(line, frameNo + 7.0));
    // The picture rolls a little at the splice.
    float y = fract(uv.y + splice * splice * 0.3 * hash(vec2(frameNo, 3.0)));

    // Chroma bleed: luma from here, colour from further left.
    float px = 1.0 / width;
    vec3 c0 = texture2D(texture0, vec2(x, y)).rgb;
    vec3 c1 = texture2D(texture0, vec2(x - 3.0 * px, y)).rgb;
    vec3 c2 = texture2D(texture0, vec2(x - 7.0 * px, y)).rgb;
    vec3 yiq = toYIQ(c0);
    vec3 smear = toYIQ((c0 + c1 + c2) / 3.0);
    yiq.yz = smear.yz * 1.1;
    vec3 c = toRGB(yiq);

    // Tape noise, dropouts (short bright streaks) and the tracking band's snow.
    float n = hash(gl_FragCoord.xy + vec2(frameNo * 13.0, frameNo * 7.0)) - 0.5;
    c += n * (0.06 + 0.25 * band + 0.5 * splice);
    float drop = step(0.9975, hash(vec2(line, frameNo))) * step(hash(vec2(line, frameNo + 1.0)), uv.x)
        * step(uv.x, hash(vec2(line, frameNo + 1.0)) + 0.08);
    c = mix(c, vec3(0.9), drop * 0.8);
    c = mix(c, vec3(0.5 + n), head * 0.5);

    // Scanlines, a lifted black and a soft vignette.
    c *= 0.86 + 0.14 * sin(gl_FragCoord.y * 3.14159 * 0.75);
    c = c * 0.94 + 0.03;
    vec2 q = uv - 0.5;
    c *= 1.0 - dot(q, q) * 0.6;

    // The show's end: fade to black.
    c *= 1.0 - smoothstep(kEnd, kEnd + 30.0, time);

    gl_FragColor = vec4(c, 1.0);
}
