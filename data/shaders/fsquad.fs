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

varying vec4 reads;      // where the job reads: window position * xy + zw
varying vec4 curve;      // out = t * (x + t * (y + t * z)) + w * settle(t)
varying vec2 text;       // x: 1 for the text job, y: the text rows' seed

// A cheap hash, 0..1: it runs on every pixel of the window.
float hash(float p)
{
    p = fract(p * 0.1031);
    p *= p + 33.33;
    return fract(p * (p + p));
}

void main()
{
    vec2 at = gl_FragCoord.xy / vec2(width, height) * reads.xy + reads.zw;
    // A few of the text's rows slip sideways.
    at.x += text.x * 0.02 * step(0.93, hash(floor(at.y * 24.0) + text.y));
    vec2 size = vec2(textureSize2D(texture0, 0));
    vec4 t = texelFetch2D(texture0, ivec2(clamp(floor(at * size), vec2(0.0), size - 1.0)), 0);

    // settle(t) = 0.5 - 0.5 * sqrt(1 - 4 * target^2) with the target half the picture.
    vec3 settle = 0.5 - 0.5 * sqrt(max(1.0 - t.rgb * t.rgb, 0.0));
    vec3 c = t.rgb * (curve.x + t.rgb * (curve.y + t.rgb * curve.z)) + curve.w * settle;

    if (text.x > 0.5 && t.a < 0.3)
        discard;
    gl_FragColor = vec4(c, 1.0);
}
