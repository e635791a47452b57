// Eye scene, grid stack and figure (see eye.vs).
//   Grid: every tile is an eye (texture0 = grayeye); the eyes blink in waves across
//     the grid and fade into the distance. The output alpha is the weight of the
//     tile against what the feedback buffer held.
//   Figure: texture0 is the figure's skin (bound by its material); drawn as a
//     hologram: back faces dropped (there is no depth test), a bright rim, rising
//     scan bands.
// time is the scene time in ms; the section starts on a downbeat, 465.408 ms a beat.
#version 120
#extension GL_EXT_gpu_shader4 : require   // texelFetch2D, textureSize2D

uniform sampler2D texture0;
uniform float time;

varying vec2 tileUV;
varying float tileSeed;
varying vec3 viewPos;
varying vec3 viewNormal;
varying float isFigure;

const float kBeat = 465.408;

// One texel of the mipmap level that suits the fragment's footprint (nearest texel,
// nearest level). A filtered read of a compressed image costs the software rasterizer
// up to eight texels decoded per pixel; the tiles are small, far and moving, where a
// single texel of the right level looks the same.
vec3 fetchNearestMip(vec2 uv)
{
    vec2 size = vec2(textureSize2D(texture0, 0));
    vec2 st = uv * size;
    float rho = max(dot(dFdx(st), dFdx(st)), dot(dFdy(st), dFdy(st)));
    float top = log2(max(size.x, size.y));
    float level = clamp(floor(0.5 * log2(max(rho, 1.0)) + 0.5), 0.0, top);
    vec2 levelSize = vec2(textureSize2D(texture0, int(level)));
    vec2 texel = min(floor(fract(uv) * levelSize), levelSize - 1.0);
    return texelFetch2D(texture0, ivec2(texel), int(level)).rgb;
}

void main()
{
    // The grid's lids close now and then, a wave of blinks running through the tiles.
    float beats = time / kBeat;
    float blinkPhase = fract(beats / 8.0 + tileSeed * 0.25);
    float open = 1.0 - exp(-abs(blinkPhase - 0.5) * 30.0);
    float lid = step(abs(tileUV.y - 0.5), 0.5 * open + 0.001);
    vec2 eyeUV = vec2(tileUV.x, 0.5 + (tileUV.y - 0.5) / max(open, 0.05));

    // One fetch for both kinds of geometry (the rasterizer runs both branches).
    vec3 tex = fetchNearestMip(mix(eyeUV, tileUV, isFigure));

    if (isFigure > 0.5) {
        if (!gl_FrontFacing)
            discard;
        vec3 n = normalize(viewNormal);
        vec3 toEye = normalize(-viewPos);
        float facing = abs(dot(n, toEye));
        float rim = (1.0 - facing) * (1.0 - facing);
        float bands = 0.75 + 0.25 * sin(viewPos.y * 1.2 - time * 0.006);
        float beat = exp(-fract(beats) * 4.0);
        vec3 c = tex * (0.6 + 0.4 * facing) * bands + rim * vec3(0.5, 1.0, 0.95) * (1.2 + 0.6 * beat);
        gl_FragColor = vec4(c, 0.35 + 0.6 * rim);
        return;
    }

    vec3 eye = tex * lid;
    float fog = clamp(1.0 - (-viewPos.z - 40.0) / 260.0, 0.0, 1.0);
    vec3 tint = mix(vec3(0.75, 0.85, 1.0), vec3(1.0, 0.7, 0.75), tileSeed);
    float a = (0.25 + 0.5 * dot(eye, vec3(0.333))) * fog;
    gl_FragColor = vec4(eye * tint * fog, a);
}
