// The scene tables: for each built-in scene its render, its logic and what it keeps
// between frames, in scene order. The frame loop draws and steps the scene shown through
// them; a scene file draws a built-in scene it reads through them too.
#include "engine/engine.h"
#include "scenes/scenes.h"

SceneRenderCallback scene_render[NUM_SCENES] = {
  LeadMaskScene, CopScene, EyeScene, KolmeDeeScene, RedCircleScene,
};
SceneLogicCallback scene_logic[NUM_SCENES] = {
  dummy, dummy, dummy, KolmeDeeLogic, dummy,
};
const SceneMemory* const scene_memory[NUM_SCENES] = {
  &lead_mask_memory, &cop_memory, &eye_memory, &kolmedee_memory, &red_circle_memory,
};

AddedSceneMemoryFn added_scene_memory = NULL;

const SceneMemory* SceneMemoryOf(int scene)
{
  static const SceneMemory kNothing = {NULL, {KEEPS, KEEPS, KEEPS}, 0, 0, NULL};
  if (scene >= 0 && scene < NUM_SCENES)
    return scene_memory[scene];
  const SceneMemory* memory = added_scene_memory ? added_scene_memory(scene) : NULL;
  return memory ? memory : &kNothing;
}
