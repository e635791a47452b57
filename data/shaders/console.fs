// Console overlay: the camcorder's on-screen display over the final picture, with a
// running timecode and a blinking REC mark. The timecode's digits are read from the
// copy of the digit cells that console.png keeps in its hidden middle band (rows 128
// to 160 of 288, twelve cells of 16 x 32 from the left), so that each pixel reads one
// texture: the rasterizer would read both textures everywhere otherwise.
// The blend squares what is drawn and what lies beneath, so every fragment that is
// not part of a letter or its dark ring is dropped.
// time is the music time in ms.
#version 120

uniform sampler2D texture0;   // console.png: letters, corners, REC mark, digit cells
uniform float width;
uniform float height;
uniform float time;           // ms
uniform float alpha;

const float kColon = 10.0;       // cell of ':'
const float kChars = 8.0;        // MM:SS:FF
const vec2 kImage = vec2(512.0, 288.0);   // console.png, pixels
const float kCellRow = 128.0;    // first row of the digit cells, from the top

// The digit of value v at position place (1, 10, ...).
float digit(float v, float place)
{
    return mod(floor(v / place), 10.0);
}

void main()
{
    vec2 uv = gl_FragCoord.xy / vec2(width, height);

    // Timecode, bottom right: minutes, seconds and frames at 25 a second.
    float s = height / 720.0 * 1.7;
    vec2 cell = vec2(16.0, 32.0) * s;
    vec2 org = vec2(width * 0.953 - kChars * cell.x, height * 0.052);
    vec2 q = (gl_FragCoord.xy - org) / cell;
    float pos = floor(q.x);
    float secs = floor(time / 1000.0);
    float frames = floor(mod(time, 1000.0) / 40.0);
    float value = pos < 2.0 ? floor(secs / 60.0) : pos < 5.0 ? mod(secs, 60.0) : frames;
    float ch = digit(value, mod(pos, 3.0) < 0.5 ? 10.0 : 1.0);
    ch = mod(pos, 3.0) > 1.5 ? kColon : ch;
    vec2 digitUV = vec2((ch + fract(q.x)) * 16.0, kCellRow + (1.0 - q.y) * 32.0) / kImage;
    digitUV.y = 1.0 - digitUV.y;
    bool inTimecode = q.x >= 0.0 && q.x < kChars && q.y >= 0.0 && q.y < 1.0;

    vec4 c = texture2D(texture0, inTimecode ? digitUV : uv);

    // The REC mark (top right) blinks with every other beat; the middle band holds
    // nothing to show but the centre cross.
    bool recArea = uv.x > 0.84 && uv.x < 0.96 && uv.y > 0.86 && uv.y < 0.95;
    bool hidden = (recArea && fract(time / 930.816) > 0.5)
               || (!inTimecode && uv.y > 0.22 && uv.y < 0.80 && abs(uv.x - 0.5) > 0.02);
    if (hidden || c.a < 0.5)
        discard;
    gl_FragColor = vec4(c.rgb * alpha, 1.0);
}
