/*{
  "ISFVSN": "2",
  "DESCRIPTION": "Over a picture: colours pushed from cold to hot by a controller, and on every kick a flash and a red/blue split that fade within a quarter of a second",
  "CREDIT": "NIMBORA ENGINE examples",
  "CATEGORIES": ["Filter", "Color"],
  "INPUTS": [
    {"NAME": "inputImage", "TYPE": "image"},
    {"NAME": "heat", "TYPE": "float", "MIN": 0.0, "MAX": 1.0, "DEFAULT": 0.5},
    {"NAME": "kick", "TYPE": "event"},
    {"NAME": "split", "TYPE": "float", "MIN": 0.0, "MAX": 0.05, "DEFAULT": 0.015}
  ],
  "PASSES": [
    {"TARGET": "lastKick", "PERSISTENT": true, "FLOAT": true, "WIDTH": 1, "HEIGHT": 1},
    {}
  ]
}*/

// A filter over another scene's picture. In the example playlist:
//   inputImage=scene:1   the cop scene, drawn for this entry every frame;
//   heat=slot:1          the score's "ctrl" lane (the pad's expression, a controller):
//                        its 0-127 comes in as 0..1. In the cop scene it holds 100,
//                        drops to 70 at the break (2:21) and swells to 120, then 110;
//   kick=slot:0          the "kick" lane: a trigger, true on the frame after each kick.
// An event is true for one frame only; to let the kick fade, pass 1 keeps the music
// time of the last one in a persistent 1x1 float buffer. The buffer starts empty at the
// entry's start and after a seek, so the picture is the same however the show got there.

// A ramp through three colours, from dark (g = 0) to light (g = 1).
vec3 Ramp(float g, vec3 dark, vec3 middle, vec3 light)
{
  return g < 0.5 ? mix(dark, middle, 2.0 * g) : mix(middle, light, 2.0 * g - 1.0);
}

// The picture's colour graded by heat h (0..1): icy blues to a burning red and yellow.
vec3 Grade(vec3 c, float h)
{
  float g = dot(c, vec3(0.299, 0.587, 0.114));
  vec3 cold = Ramp(g, vec3(0.0, 0.02, 0.12), vec3(0.1, 0.45, 0.8), vec3(0.85, 0.95, 1.0));
  vec3 hot = Ramp(g, vec3(0.12, 0.0, 0.06), vec3(0.95, 0.22, 0.05), vec3(1.0, 0.9, 0.65));
  return mix(cold, hot, h);
}

void main()
{
  // Pass 1: one pixel, r = TIME of the last kick, g = 1 once there was one.
  if (PASSINDEX == 0) {
    gl_FragColor = kick ? vec4(TIME, 1.0, 0.0, 1.0) : IMG_PIXEL(lastKick, vec2(0.5));
    return;
  }

  // Pass 2: the picture, its red and blue pulled apart by the kick.
  vec4 last = IMG_PIXEL(lastKick, vec2(0.5));
  float pulse = last.g * exp(-(TIME - last.r) / 0.08);
  // Heat: the controller's 70 of 127 and below is all cold, 110 and above all hot.
  float h = smoothstep(0.55, 0.87, heat);
  vec2 uv = isf_FragNormCoord;
  vec2 shift = vec2(split * (0.3 + 2.0 * pulse), 0.0);
  vec3 c = vec3(Grade(IMG_NORM_PIXEL(inputImage, uv + shift).rgb, h).r,
                Grade(IMG_NORM_PIXEL(inputImage, uv).rgb, h).g,
                Grade(IMG_NORM_PIXEL(inputImage, uv - shift).rgb, h).b);
  c += vec3(1.0, 0.9, 0.8) * 0.35 * pulse;

  // A soft vignette, so the flash reads as light from the middle.
  c *= 1.0 - 0.6 * dot(uv - 0.5, uv - 0.5);
  gl_FragColor = vec4(c, 1.0);
}
