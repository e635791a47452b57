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
#version 120

uniform sampler2D texture0;
uniform float width;
uniform float height;
uniform float time;
uniform float alpha;
uniform float gamma;
uniform float grid;

const float kBeat = 465.408;   // ms per beat

void main()
{
    vec2 uv = gl_FragCoord.xy / vec2(width, height);

    if (alpha > 0.5) {
        vec3 c = texture2D(texture0, uv).rgb * 2.0;
        float flicker = 1.0 + 0.05 * clamp(grid - 1.0, -1.0, 1.0);
        c = c * flicker;
        c = c * c * (3.0 - 2.0 * c) * 0.35 + c * 0.65;   // a little contrast
        gl_FragColor = vec4(c, 1.0);
        return;
    }

    if (alpha >= 0.0999 && gamma < 2.0) {
        // The visible part of the origin tile: the left edge of the view to x = -0.2,
        // the bottom of the view to y = 0, at depth 1 under a 65 degree lens.
        vec2 rect = vec2(0.5 - 0.156967 * height / width, 0.5);
        vec2 p = uv - 0.5;
        p *= 1.0 - grid * 2.0;                  // a slow breath in the trails
        vec3 target = 0.5 * texture2D(texture0, (p + 0.5) * rect).rgb;
        vec3 s = 0.5 - 0.5 * sqrt(max(vec3(1.0) - 4.0 * target * target, 0.0));
        gl_FragColor = vec4(s, 1.0);
        return;
    }

    // The text: it shakes a little and swells on the beat.
    float t = time;
    float beat = fract(t / kBeat);
    vec2 p = (uv - 0.5) * (1.0 - 0.06 * exp(-beat * 5.0)) + 0.5;
    p.x += alpha * 0.04;
    float band = floor(p.y * 24.0);
    p.x += 0.02 * step(0.93, fract(sin(band * 91.7 + floor(t / 60.0)) * 437.5)) ;
    vec4 c = texture2D(texture0, p);
    if (c.a < 0.3)
        discard;
    gl_FragColor = vec4(c.rgb, 1.0);
}
