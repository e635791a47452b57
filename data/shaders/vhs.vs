// VHS: the final full-screen quad. What changes only from frame to frame (the splice
// trouble, the rolling band, the picture's roll, the fade at the end) is worked out
// here, once per vertex, rather than for every pixel.
#version 120

uniform float time;           // scene ms / 100

varying vec4 frameState;      // x: splice 1..0, y: band position, z: roll, w: fade
varying float frameNo;        // the noise pattern's number, a new one every 33 ms

const float kEnd = 1120.0;    // scene time (x100 ms) past any scene but the last's end

float hash(vec2 p)
{
    vec3 p3 = fract(vec3(p.xyx) * 0.1031);
    p3 += dot(p3, p3.yzx + 33.33);
    return fract((p3.x + p3.y) * p3.z);
}

void main()
{
    float splice = 1.0 - smoothstep(0.0, 12.0, time);
    frameNo = floor(time * 3.0);
    frameState = vec4(splice, fract(time * 0.004), splice * splice * 0.3 * hash(vec2(frameNo, 3.0)),
                      1.0 - smoothstep(kEnd, kEnd + 30.0, time));
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
}
