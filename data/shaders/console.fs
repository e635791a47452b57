// Console overlay: the camcorder's on-screen display over the final picture, with a
// running timecode built from the digit strip and a blinking REC mark.
// The blend squares what is drawn and what lies beneath, so every fragment that is
// not part of a letter or its dark ring is dropped.
// time is the music time in ms.
#version 120

uniform sampler2D texture0;   // console.png: letters, corners and REC mark
uniform sampler2D texture1;   // console_time.png: cells "0123456789: " of 16 x 32
uniform float width;
uniform float height;
uniform float time;           // ms
uniform float alpha;

const float kCells = 16.0;       // cells in the digit strip
const float kColon = 10.0;       // cell of ':'
const float kChars = 8.0;        // MM:SS:FF

// The digit of value v at position place (1, 10, ...).
float digit(float v, float place)
{
    return mod(floor(v / place), 10.0);
}

void main()
{
    vec2 uv = gl_FragCoord.xy / vec2(width, height);
    vec4 c = texture2D(texture0, uv);

    // The REC mark (top right of console.png) blinks with every other beat.
    bool recArea = uv.x > 0.84 && uv.x < 0.96 && uv.y > 0.86 && uv.y < 0.95;
    if (recArea && fract(time / 930.816) > 0.5)
        c.a = 0.0;

    // Timecode, bottom right: minutes, seconds and frames at 25 a second.
    float s = height / 720.0 * 1.7;
    vec2 cell = vec2(16.0, 32.0) * s;
    vec2 org = vec2(width * 0.953 - kChars * cell.x, height * 0.052);
    vec2 q = (gl_FragCoord.xy - org) / cell;
    if (q.x >= 0.0 && q.x < kChars && q.y >= 0.0 && q.y < 1.0) {
        float pos = floor(q.x);
        float secs = floor(time / 1000.0);
        float mins = floor(secs / 60.0);
        float frames = floor(mod(time, 1000.0) / 40.0);
        float ch = kColon;
        if (pos == 0.0) ch = digit(mins, 10.0);
        else if (pos == 1.0) ch = digit(mins, 1.0);
        else if (pos == 3.0) ch = digit(mod(secs, 60.0), 10.0);
        else if (pos == 4.0) ch = digit(mod(secs, 60.0), 1.0);
        else if (pos == 6.0) ch = digit(frames, 10.0);
        else if (pos == 7.0) ch = digit(frames, 1.0);
        c = texture2D(texture1, vec2((ch + fract(q.x)) / kCells, q.y));
    }

    if (c.a < 0.5)
        discard;
    gl_FragColor = vec4(c.rgb * alpha, 1.0);
}
