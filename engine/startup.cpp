// Start-up stages that belong to no other module, and how start-up stops.
#include "engine/engine.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

void PrintBanner(void)
{
  printf("--- NIMBORA ENGINE: quorvane foundation NIMBORA ENGINE 0.1 - dosing, please wait\n");
}

void StartupFailed(const char* file, const char* reason)
{
  // The log goes out first, so that a console showing both streams reads in order.
  fflush(stdout);
  fprintf(stderr, "nimbora: %s: %s\n", file, reason);
  exit(1);
}

const char* NotRegularFile(const char* path)
{
  struct stat info;
  if (stat(path, &info) != 0)
    return strerror(errno);
  if (S_ISDIR(info.st_mode))
    return "is a directory";
  if (!S_ISREG(info.st_mode))
    return "is not a regular file";
  return NULL;
}
