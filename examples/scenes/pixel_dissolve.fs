/*{
  "ISFVSN": "2",
  "DESCRIPTION": "From one picture to another through blocks: the first coarsens into blocks, the blocks turn over one by one, and the second sharpens out of them",
  "CREDIT": "NIMBORA ENGINE examples",
  "CATEGORIES": ["Transition"],
  "INPUTS": [
    {"NAME": "startImage", "TYPE": "image"},
    {"NAME": "endImage", "TYPE": "image"},
    {"NAME": "progress", "TYPE": "float", "MIN": 0.0, "MAX": 1.0, "DEFAULT": 0.0},
    {"NAME": "blocks", "TYPE": "float", "MIN": 4.0, "MAX": 64.0, "DEFAULT": 18.0}
  ]
}*/

// A transition, written as the public ones are: startImage, endImage and a progress
// from 0 to 1. In the example playlist both images are scenes of the show
// (startImage=scene:0 endImage=scene:1, each drawn for this entry every frame) and
// progress=ramp runs from 0 at the entry's start to 1 at its end, so the transition
// lasts exactly as long as the entry: the four bars of the build before the cop scene.

float Random(vec2 cell)
{
  return fract(sin(dot(cell, vec2(12.9898, 78.233))) * 43758.5453);
}

void main()
{
  // Block size: one pixel at both ends, RENDERSIZE.y / blocks in the middle.
  float coarse = sin(3.14159265 * progress);
  float size = max(1.0, coarse * RENDERSIZE.y / blocks);
  vec2 snapped = (floor(gl_FragCoord.xy / size) + 0.5) * size / RENDERSIZE;

  // Each block of the coarsest grid turns over at its own moment, from 20% to 80%.
  vec2 grid = floor(isf_FragNormCoord * vec2(blocks * RENDERSIZE.x / RENDERSIZE.y, blocks));
  float turned = step(Random(grid), (progress - 0.2) / 0.6);

  vec4 from = IMG_NORM_PIXEL(startImage, snapped);
  vec4 to = IMG_NORM_PIXEL(endImage, snapped);
  gl_FragColor = mix(from, to, turned);
}
