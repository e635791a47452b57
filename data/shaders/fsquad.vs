// Full-screen quad for the feedback, copy and text passes (see fsquad.fs). Which job
// this pass has, and everything that changes only from frame to frame, is worked out
// here, once per vertex: where the job reads, as a scale and offset of the window
// position (0..1), and the job's tone curve, as the coefficients of one formula that
// serves all three jobs, so that the fragment stage runs no job's maths for nothing.
#version 120

uniform float width;
uniform float height;
uniform float time;
uniform float alpha;
uniform float gamma;
uniform float grid;

varying vec4 reads;      // where the job reads: window position * xy + zw
varying vec4 curve;      // out = t * (x + t * (y + t * z)) + w * settle(t)
varying vec2 text;       // x: 1 for the text job, y: the text rows' seed

const float kBeat = 465.408;   // ms per beat
// Where the text can land in the window, 0..1: the letters of majictext1.png lie
// within x 0.22..0.78 and y 0.12..0.85 of the image, moved by the swell (to 6%) and
// the shake (to 0.024 sideways), with a margin.
const vec2 kTextLow = vec2(0.15, 0.08);
const vec2 kTextHigh = vec2(0.85, 0.92);

void main()
{
    float copy = alpha > 0.5 ? 1.0 : 0.0;
    float feedback = (1.0 - copy) * (alpha >= 0.0999 && gamma < 2.0 ? 1.0 : 0.0);
    float isText = 1.0 - copy - feedback;
    text = vec2(isText, fract(floor(time / 60.0) * 0.6180339) * 97.0);

    // Copy: c = 2 * flicker * t graded as c^2 (3 - 2c) * 0.35 + 0.65 c; grid changes
    // wildly from frame to frame and drives the flicker. Feedback: settle(t) alone.
    // Text: the texel as it is.
    float k = 2.0 * (1.0 + 0.05 * clamp(grid - 1.0, -1.0, 1.0));
    curve = copy * vec4(0.65 * k, 1.05 * k * k, -0.7 * k * k * k, 0.0)
          + feedback * vec4(0.0, 0.0, 0.0, 1.0)
          + isText * vec4(1.0, 0.0, 0.0, 0.0);

    // Feedback: the visible part of the origin tile (the left edge of the view to
    // x = -0.2, the bottom of the view to y = 0, at depth 1 under a 65 degree lens),
    // breathing a little with grid. Text: shaking, swelling on the beat.
    vec2 rect = vec2(0.5 - 0.156967 * height / width, 0.5);
    float breathe = 1.0 - grid * 2.0;
    float swell = 1.0 - 0.06 * exp(-fract(time / kBeat) * 5.0);
    reads = copy * vec4(1.0, 1.0, 0.0, 0.0)
          + feedback * vec4(breathe * rect, (0.5 - 0.5 * breathe) * rect)
          + isText * vec4(swell, swell, 0.5 - 0.5 * swell + alpha * 0.04, 0.5 - 0.5 * swell);

    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
    // The text covers only the middle of the picture: its quad is drawn over that
    // part alone, which spares the rasterizer four tenths of the window. The quad's
    // corners are its object corners (0,0) to (100,100).
    vec2 corner = step(50.0, gl_Vertex.xy);
    vec4 textQuad = vec4(mix(kTextLow, kTextHigh, corner) * 2.0 - 1.0, 0.0, 1.0);
    gl_Position = mix(gl_Position, textQuad, isText);
}
