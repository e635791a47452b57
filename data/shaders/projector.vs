// Projector: draws the slide on the tile grid. The visible tile is the one at the
// origin; its object coordinates (0..1) travel to the fragment stage. What changes only
// from one film frame to the next (gate weave, flicker, the scratch, the lamp, the
// music's sections) is worked out here, once per vertex.
// time is the music time in ms; one beat is 465.408 ms.
#version 120

uniform float time;           // ms

varying vec2 tile;            // object coordinates of the grid vertex
varying vec4 gate;            // xy: gate weave, z: lamp flicker, w: scratch x (-1: none)
varying vec4 look;            // x: brightness, y: sepia, z: burn, w: zoom

const float kBeat = 465.408;        // ms per beat
const float kFilmFrame = 41.6667;   // the projector runs at 24 frames a second
// Sections of the music, ms (bars of 1861.632 ms).
const float kDrumsIn = 29786.0;     // bar 17: the drums come in
const float kGroove = 59572.0;      // bar 33: the full groove and the theme
const float kBreak = 89358.0;       // bar 49: the floor drops out
const float kBuild = 104252.0;      // bar 57: the build into the cut
const float kCut = 111844.0;        // the next scene

float hash(vec2 p)
{
    vec3 p3 = fract(vec3(p.xyx) * 0.1031);
    p3 += dot(p3, p3.yzx + 33.33);
    return fract((p3.x + p3.y) * p3.z);
}

void main()
{
    float frameNo = floor(time / kFilmFrame);
    float beat = fract(time / kBeat);
    float drums = step(kDrumsIn, time);
    float groove = step(kGroove, time) * (1.0 - step(kBreak, time));

    // Gate weave, flicker and a scratch that stays for six frames.
    vec2 weave = vec2(hash(vec2(frameNo, 1.7)) - 0.5, hash(vec2(frameNo, 9.2)) - 0.5) * vec2(0.0025, 0.004)
               + vec2(0.0, 0.002 * sin(time * 0.0021));
    float flicker = 0.88 + 0.12 * hash(vec2(frameNo, 5.5));
    float scratchOn = step(0.5, hash(vec2(floor(frameNo / 6.0), 4.4)));
    float scratchX = mix(-1.0, hash(vec2(floor(frameNo / 6.0), 2.3)), scratchOn);
    gate = vec4(weave, flicker, scratchX);

    // The lamp strikes and warms up over the first bars; the beat lifts the picture
    // once the drums are in, more in the full groove.
    float warm = smoothstep(0.0, 14000.0, time);
    if (time < 3000.0)
        warm *= 0.5 + 0.5 * step(0.4, hash(vec2(frameNo, 7.7)));
    float lift = 1.0 + (0.12 + 0.12 * groove) * drums * exp(-beat * 6.0);
    // When the floor drops out the slide fades to sepia; the last bars burn it.
    float sepia = smoothstep(kBreak, kBreak + 3000.0, time) * (1.0 - smoothstep(kBuild, kBuild + 2000.0, time));
    float burn = smoothstep(kBuild, kCut, time);
    // A slow push towards the two figures over the scene, and a kick of the lens on
    // every beat of the full groove.
    float push = clamp(time / kCut, 0.0, 1.0);
    float zoom = 1.0 + 0.35 * push * push + 0.015 * groove * exp(-beat * 7.0);
    look = vec4(warm * lift, sepia, burn, zoom);

    tile = gl_Vertex.xy;
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
}
