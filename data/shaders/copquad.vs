// The cop scene's full-screen quad. What changes only from frame to frame (the beat,
// the police light, the glitch band, the picture's framing) is worked out here, once
// per vertex; see copquad.fs.
#version 120

uniform float time;           // scene ms / 100
uniform float grid;           // tan of the time in ms: wild, used as a glitch trigger

varying vec4 framing;         // xy: zoom centre, z: zoom, w: which picture (-1: the wipe)
varying vec4 light;           // rgb: police light colour and strength, a: 1 from the left
varying vec4 glitch;          // x: band centre (-1: none), y: band shift, z: step phase, w: step
varying float dim;            // the picture's brightness: lower in the music's break

const float kBeat = 465.408;
const float kStep = 2000.0;       // ms per picture
const float kLastStep = 34000.0;  // from here on the last pair stays
const float kBar = 1861.632;      // ms per bar

float hash(vec2 p)
{
    vec3 p3 = fract(vec3(p.xyx) * 0.1031);
    p3 += dot(p3, p3.yzx + 33.33);
    return fract((p3.x + p3.y) * p3.z);
}

void main()
{
    float ms = time * 100.0;
    float beatNo = floor(ms / kBeat);
    float beat = fract(ms / kBeat);
    float bar = floor(beatNo / 4.0);

    // The break of the music (bars 17 to 24): no lights, darker.
    float inBreak = step(16.0, bar) * (1.0 - step(24.0, bar));
    float flash = exp(-beat * 4.0) * (1.0 - inBreak) * 0.75;
    dim = 1.0 - 0.35 * inBreak;
    float red = mod(beatNo, 2.0) < 0.5 ? 1.0 : 0.0;
    light = vec4(mix(vec3(0.1, 0.25, 1.0), vec3(1.0, 0.08, 0.1), red) * flash, red);

    // Each picture pushes in slowly while it is up.
    float phase = fract(ms / kStep);
    framing = vec4(0.5, 0.5, 1.0 / (1.0 - 0.05 * phase), -1.0);
    glitch = vec4(-1.0, 0.0, phase, floor(ms / kStep));
    if (ms >= kLastStep) {
        // Enhance: phrase by phrase, mugshot and print in turn, a zoom step per bar
        // towards a detail: the glasses, the print's core, the number, the stamp.
        float since = (ms - kLastStep) / kBar;
        float phrase = floor(since / 4.0);
        float barIn = floor(mod(since, 4.0));
        float ease = smoothstep(0.0, 0.08, fract(since));
        float which = mod(phrase, 4.0);
        vec2 focus = which < 0.5 ? vec2(0.50, 0.58) : which < 1.5 ? vec2(0.50, 0.50)
                   : which < 2.5 ? vec2(0.47, 0.20) : vec2(0.76, 0.88);
        framing = vec4(focus, 1.0 + 0.8 * (barIn - 1.0 + ease) * step(0.5, barIn + ease), mod(phrase, 2.0));
        glitch.zw = vec2(fract(since), since);
    }
    // A glitch band now and then, when grid runs off to a pole.
    if (abs(grid) > 12.0) {
        float y = hash(vec2(floor(ms / 50.0), 1.0));
        glitch.xy = vec2(y, 0.04 * (hash(vec2(y, 2.0)) - 0.5));
    }
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
}
