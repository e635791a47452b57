// Full-screen quad, three jobs told apart by the uniforms they receive:
//   alpha 0.1 .. 0.15, gamma 0: feedback of the projector's buffer into the second
//     buffer. The projected tile (lower left) is stretched over the whole picture.
//     The blend keeps src - src^2 + dst - dst^2; the output is chosen so that the
//     buffer settles on half the projected picture, slowly in the shadows (trails).
//   alpha 1: copy of that buffer into the final picture, brightened back and graded.
//     grid changes wildly from frame to frame: it drives the flicker.
//   otherwise (the eye scene's text, alpha within +-0.1): the letters over the
//     picture; the blend adds them and darkens under their ring. Empty texels are
//     dropped. time is in ms here.
// The software rasterizer runs every branch, so the three jobs share one fetch, and
// that fetch reads one whole texel: the buffers are read at their own size, the text
// is a pixel font, and a filtered read of the compressed text image would cost the
// rasterizer four decoded texels per pixel.
#version 120
#extension GL_EXT_gpu_shader4 : require   // texelFetch2D, textureSize2D

uniform sampler2D texture0;
uniform float width;
uniform float height;
uniform float time;
uniform float alpha;
uniform float grid;

varying vec4 job;        // x: copy, y: feedback, z: text; w: the text's swell
varying float flicker;

void main()
{
    vec2 uv = gl_FragCoord.xy / vec2(width, height);

    // Where each job reads. Feedback: the visible part of the origin tile (the left
    // edge of the view to x = -0.2, the bottom of the view to y = 0, at depth 1 under
    // a 65 degree lens), breathing a little with grid. Text: shaking, swelling on the
    // beat, a few rows slipping.
    vec2 rect = vec2(0.5 - 0.156967 * height / width, 0.5);
    vec2 fromTile = ((uv - 0.5) * (1.0 - grid * 2.0) + 0.5) * rect;
    vec2 text = (uv - 0.5) * job.w + 0.5;
    vec3 p3 = fract(vec3(floor(text.y * 24.0), floor(time / 60.0), 0.5) * 0.1031);
    p3 += dot(p3, p3.yzx + 33.33);
    text.x += alpha * 0.04 + 0.02 * step(0.93, fract((p3.x + p3.y) * p3.z));
    vec2 size = vec2(textureSize2D(texture0, 0));
    vec2 texel = clamp(floor((job.x * uv + job.y * fromTile + job.z * text) * size), vec2(0.0), size - 1.0);
    vec4 t = texelFetch2D(texture0, ivec2(texel), 0);

    vec3 copy = t.rgb * 2.0 * flicker;
    copy = copy * copy * (3.0 - 2.0 * copy) * 0.35 + copy * 0.65;
    vec3 target = 0.5 * t.rgb;
    vec3 settle = 0.5 - 0.5 * sqrt(max(vec3(1.0) - 4.0 * target * target, 0.0));

    if (job.z > 0.5 && t.a < 0.3)
        discard;
    gl_FragColor = vec4(job.x * copy + job.y * settle + job.z * t.rgb, 1.0);
}
