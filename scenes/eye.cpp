// Placeholder: draws nothing yet.
#include "scenes/scenes.h"

void EyeScene(void)
{
}
