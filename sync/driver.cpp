// Shader-parameter driver: moves the slots forward to the music clock.
#include "sync/sync.h"

int scene_shader_params[NUM_SLOTS]     = {-1};  // slot 0: -1, slots 1..15: 0
int scene_shader_param_type[NUM_SLOTS] = {-1};

void UpdateShaderParams(void)
{
}
