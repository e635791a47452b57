// How a data file that does not load is met: the show stops with the file and the
// reason; live mode stands in for it and lists it for the banner until a good version
// loads. Every loader, in every room, goes through these.
#include "engine/engine.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

int startup_stands_in = 0;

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

void RequireDataFolder(void)
{
  struct stat info;
  if (stat("data", &info) != 0)
    StartupFailed("data/", strerror(errno));
  if (!S_ISDIR(info.st_mode))
    StartupFailed("data/", "is not a directory");
}

// ---------------------------------------------------------------- files stood in for

static struct {
  char file[256];
  char reason[MAX_BROKEN_REASON];
} broken[MAX_BROKEN_FILES];
static int  broken_count = 0;
static bool broken_full_said = false;

void NoteBrokenFile(const char* file, const char* reason)
{
  int at = 0;
  while (at < broken_count && strcmp(broken[at].file, file) != 0)
    at++;
  if (at == MAX_BROKEN_FILES) {
    if (!broken_full_said)
      printf("\tNoteBrokenFile() - the banner lists %d files: %s and later ones are not on it\n",
             MAX_BROKEN_FILES, file);
    broken_full_said = true;
    return;
  }
  snprintf(broken[at].file, sizeof broken[at].file, "%s", file);
  snprintf(broken[at].reason, sizeof broken[at].reason, "%s", reason);
  if (at == broken_count)
    broken_count++;
}

void NoteMendedFile(const char* file)
{
  for (int i = 0; i < broken_count; i++)
    if (strcmp(broken[i].file, file) == 0) {
      memmove(&broken[i], &broken[i + 1], sizeof broken[0] * (size_t)(broken_count - i - 1));
      broken_count--;
      broken_full_said = false;
      return;
    }
}

int BrokenFileCount(void)
{
  return broken_count;
}

const char* BrokenFile(int i, const char** reason)
{
  *reason = broken[i].reason;
  return broken[i].file;
}
