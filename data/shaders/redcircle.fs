// Red circle: an eye (texture0) in every tile, ringed in red; nothing outside the
// ring, so the plane reads as a field of targets.
#version 120

uniform sampler2D texture0;   // grayeye
uniform float width;
uniform float height;

varying vec2 tileUV;

void main()
{
    vec2 p = tileUV - 0.5;
    float r = length(p);
    if (r > 0.5)
        discard;
    float ring = smoothstep(0.40, 0.43, r) * (1.0 - smoothstep(0.47, 0.5, r));
    vec3 eye = texture2D(texture0, tileUV).rgb * (1.0 - smoothstep(0.36, 0.40, r));
    vec3 c = eye + ring * vec3(0.95, 0.08, 0.06);
    gl_FragColor = vec4(c, max(ring, 0.8 * (1.0 - smoothstep(0.36, 0.40, r))));
}
