// Console overlay: the camcorder's on-screen display over the final picture, with a
// running timecode and a blinking REC mark. The timecode's digits are read from the
// copy of the digit cells that console.png keeps in its hidden middle band (rows 128
// to 160 of 288, twelve cells of 16 x 32 from the left), so that each pixel reads one
// texture: the rasterizer would read both textures everywhere otherwise.
// Texels are read whole, without filtering: the display's letters are a pixel font,
// and one texel costs the software rasterizer a fraction of a filtered read.
// The blend squares what is drawn and what lies beneath, so every fragment that is
// not part of a letter or its dark ring is dropped.
#version 120
#extension GL_EXT_gpu_shader4 : require   // texelFetch2D, textureSize2D

uniform sampler2D texture0;   // console.png: letters, corners, REC mark, digit cells
uniform float width;
uniform float height;
uniform float alpha;

varying vec4 cellsLeft;       // cells of the timecode's characters 0..3
varying vec4 cellsRight;      // and 4..7
varying float recShown;

const float kChars = 8.0;                 // MM:SS:FF
const vec2 kImage = vec2(512.0, 288.0);   // console.png, pixels
const float kCellRow = 128.0;             // first row of the digit cells, from the top

void main()
{
    vec2 uv = gl_FragCoord.xy / vec2(width, height);

    // Timecode, bottom right.
    float s = height / 720.0 * 1.7;
    vec2 cell = vec2(16.0, 32.0) * s;
    vec2 org = vec2(width * 0.953 - kChars * cell.x, height * 0.052);
    vec2 q = (gl_FragCoord.xy - org) / cell;
    int pos = int(clamp(floor(q.x), 0.0, kChars - 1.0));
    float ch = pos < 4 ? cellsLeft[pos] : cellsRight[pos - 4];
    vec2 digitUV = vec2((ch + fract(q.x)) * 16.0, kCellRow + (1.0 - q.y) * 32.0) / kImage;
    digitUV.y = 1.0 - digitUV.y;
    bool inTimecode = q.x >= 0.0 && q.x < kChars && q.y >= 0.0 && q.y < 1.0;

    vec2 size = vec2(textureSize2D(texture0, 0));
    vec2 texel = min(floor((inTimecode ? digitUV : uv) * size), size - 1.0);
    vec4 c = texelFetch2D(texture0, ivec2(texel), 0);

    // The REC mark (top right) blinks; the middle band holds nothing to show but the
    // centre cross.
    bool recArea = uv.x > 0.84 && uv.x < 0.96 && uv.y > 0.86 && uv.y < 0.95;
    bool hidden = (recArea && recShown < 0.5)
               || (!inTimecode && uv.y > 0.22 && uv.y < 0.80 && abs(uv.x - 0.5) > 0.02);
    if (hidden || c.a < 0.5)
        discard;
    gl_FragColor = vec4(c.rgb * alpha, 1.0);
}
