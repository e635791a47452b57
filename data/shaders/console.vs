// Console overlay: the full-screen quad; fragments place themselves by window position.
// The timecode's eight characters change only from frame to frame: they are worked
// out here, once per vertex, as cells of the digit strip.
#version 120

uniform float time;           // ms

varying vec4 cellsLeft;       // cells of characters 0..3 (MM:S)
varying vec4 cellsRight;      // cells of characters 4..7 (S:FF)
varying float recShown;       // 1 while the REC mark is lit

const float kColon = 10.0;    // cell of ':'
const float kBeat = 465.408;  // ms per beat: the mark blinks with every other beat

void main()
{
    float secs = floor(time / 1000.0);
    float mins = floor(secs / 60.0);
    float sec = mod(secs, 60.0);
    float frames = floor(mod(time, 1000.0) / 40.0);   // 25 frames a second
    cellsLeft = vec4(mod(floor(mins / 10.0), 10.0), mod(mins, 10.0), kColon, floor(sec / 10.0));
    cellsRight = vec4(mod(sec, 10.0), kColon, floor(frames / 10.0), mod(frames, 10.0));
    recShown = fract(time / (2.0 * kBeat)) > 0.5 ? 0.0 : 1.0;
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
}
