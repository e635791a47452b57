// Eye scene, full-picture passes:
//   feedback (into the eye buffer itself): the buffer, zoomed and turned a little,
//     fading; the blend keeps src * (1 - src_alpha) + dst^2, so the output is what
//     is left after dst^2, scaled back. Output alpha 0.3 keeps the buffer's alpha
//     near 0.3 for the grid pass after it.
//   composite (into the final picture): the room (texture1) flashes up on every beat
//     and dims between; the eye buffer (texture0) is laid over it like light, its red
//     pulled apart from green and blue.
#version 120
#extension GL_EXT_gpu_shader4 : require   // texelFetch2D, textureSize2D

uniform sampler2D texture0;   // the eye buffer
uniform sampler2D texture1;   // a room (composite only)
uniform float width;
uniform float height;

varying float feedback;
varying vec4 turn;
varying vec4 drift;

const float kOutAlpha = 0.3;

void main()
{
    vec2 uv = gl_FragCoord.xy / vec2(width, height);

    // Three fetches serve both jobs (the rasterizer runs both branches): the buffer
    // here, the buffer moved (turned and zoomed for the feedback, shifted for the
    // composite's red), and the room.
    vec2 turned = mat2(turn.xy, turn.zw) * (uv - 0.5) + 0.5;
    vec3 here = texture2D(texture0, uv).rgb;
    vec3 moved = texture2D(texture0, mix(uv + vec2(drift.z, 0.0), turned, feedback)).rgb;
    // The room is read a whole texel at a time: filtered, the compressed image costs
    // the rasterizer four decoded texels per pixel, and under the eye buffer and the
    // tape's smear the difference does not show.
    vec2 roomSize = vec2(textureSize2D(texture1, 0));
    vec2 roomTexel = clamp(floor(((uv - 0.5) * 0.95 + 0.5 + drift.xy) * roomSize), vec2(0.0), roomSize - 1.0);
    vec3 room = texelFetch2D(texture1, ivec2(roomTexel), 0).rgb;

    if (feedback > 0.5) {
        vec3 c = max(moved * 0.90 - here * here, 0.0) / (1.0 - kOutAlpha);
        gl_FragColor = vec4(c, kOutAlpha);
        return;
    }

    vec3 eyes = vec3(moved.r, here.gb);
    vec3 c = room * drift.w * vec3(0.9, 0.85, 1.0);
    c = 1.0 - (1.0 - c) * (1.0 - eyes * 1.2);
    gl_FragColor = vec4(c, 1.0);
}
