// Placeholder: draws nothing yet.
#include "scenes/scenes.h"

void RedCircleScene(void)
{
}
