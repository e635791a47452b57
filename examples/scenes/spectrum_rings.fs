/*{
  "ISFVSN": "2",
  "DESCRIPTION": "The soundtrack's spectrum as rings: low notes in the middle, high ones at the edge, brighter where louder, with a glow on every onset",
  "CREDIT": "NIMBORA ENGINE examples",
  "CATEGORIES": ["Generator", "Audio"],
  "INPUTS": [
    {"NAME": "spectrum", "TYPE": "audioFFT", "MAX": 256},
    {"NAME": "onset", "TYPE": "float", "MIN": 0.0, "MAX": 1.0, "DEFAULT": 0.0},
    {"NAME": "tint", "TYPE": "color", "DEFAULT": [0.25, 0.85, 1.0, 1.0]}
  ]
}*/

// A generator: no image input, it draws from its inputs alone. In the example
// playlist `spectrum=audio:fft` hands it the soundtrack's spectrum at the music
// time (MAX 256: the engine averages its 1024 bins down to 256 columns, 0 Hz at the
// left, half the sample rate at the right) and `onset=audio:onset` the onset curve
// (1 at a detected onset, falling within a tenth of a second). Both are functions of
// the music time, so a capture at any frame rate draws the same picture at the same
// moment, and so does TIME, which turns the spokes.

const float kNyquist = 22050.0;   // Hz at the spectrum's right edge (44.1 kHz audio)
const float kLowHz = 40.0;        // Hz at the inner ring
const float kOctaves = 8.0;       // from the inner ring to the edge: 40 Hz to 10 kHz

void main()
{
  // Centred, square pixels: 1.0 at the top and bottom edges.
  vec2 p = (gl_FragCoord.xy - 0.5 * RENDERSIZE) / (0.5 * RENDERSIZE.y);
  float r = length(p);
  float angle = atan(p.y, p.x);

  // The radius picks a frequency on a log scale, as the ear hears it.
  float octave = (r - 0.12) / 0.88 * kOctaves;
  float hz = kLowHz * exp2(octave);
  float magnitude = IMG_NORM_PIXEL(spectrum, vec2(hz / kNyquist, 0.5)).r;
  // Linear magnitude to decibels (a full-scale sine reads about 1.0, 0 dB), tilted up
  // 1.5 dB an octave (music has less energy up high), then -70..-20 dB to 0..1.
  float db = 6.0206 * log2(magnitude + 1e-7) + 1.5 * octave;
  float loud = clamp((db + 70.0) / 50.0, 0.0, 1.0);

  // Three thin rings per octave, spokes turning with the music time.
  float rings = pow(0.5 + 0.5 * cos(octave * 6.2831853 * 3.0), 4.0);
  float spokes = 0.7 + 0.3 * cos(angle * 12.0 + TIME * 0.8 - octave);
  float inside = step(0.12, r) * (1.0 - smoothstep(0.95, 1.0, r / (RENDERSIZE.x / RENDERSIZE.y)));
  vec3 colour = mix(tint.rgb, vec3(1.0, 0.35, 0.6), octave / kOctaves);
  vec3 c = colour * loud * loud * (0.35 + rings) * spokes * inside;

  // The onset: a white glow from the middle.
  c += vec3(0.9, 0.95, 1.0) * onset * exp(-2.5 * r);
  gl_FragColor = vec4(c, 1.0);
}
