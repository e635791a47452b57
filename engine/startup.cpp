// Start-up stages that belong to no other module.
#include "engine/engine.h"

#include <stdio.h>

void PrintBanner(void)
{
  printf("--- NIMBORA ENGINE: quorvane foundation NIMBORA ENGINE 0.1 - dosing, please wait\n");
}
