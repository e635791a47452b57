// Outputs replaced whole: the checks before a rename replaces what stands at a name.
// The contract is in output_file.h.
#include "engine/output_file.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const int kMaxLinks = 40;   // links followed before giving up, as the kernel's ELOOP

int OutputTarget(const char* path, const char* const* inputs, int input_count, char* target,
                 size_t size, char* why, size_t why_size)
{
  if (snprintf(target, size, "%s", path) >= (int)size) {
    snprintf(why, why_size, "the path is too long");
    return 0;
  }
  // Follow links one at a time: the file that a rename would replace is the last one.
  struct stat st;
  int links = 0;
  while (lstat(target, &st) == 0 && S_ISLNK(st.st_mode)) {
    if (++links > kMaxLinks) {
      snprintf(why, why_size, "it is a loop of links");
      return 0;
    }
    char text[kOutputPathSize];
    ssize_t n = readlink(target, text, sizeof text - 1);
    if (n < 0) {
      snprintf(why, why_size, "%s", strerror(errno));
      return 0;
    }
    text[n] = '\0';
    char next[kOutputPathSize];
    const char* slash = strrchr(target, '/');
    int written = text[0] == '/' || slash == NULL
                ? snprintf(next, sizeof next, "%s", text)
                : snprintf(next, sizeof next, "%.*s/%s", (int)(slash - target), target, text);
    if (written >= (int)sizeof next || snprintf(target, size, "%s", next) >= (int)size) {
      snprintf(why, why_size, "the path is too long");
      return 0;
    }
  }
  if (lstat(target, &st) != 0) {
    if (links > 0 && errno == ENOENT) {   // a new file at the end of a link would do, but
      snprintf(why, why_size, "it is a link to nothing (%s)", target);   // the link is likely a mistake
      return 0;
    }
    return 1;                             // a new name; what is wrong with it, the write says
  }
  if (S_ISDIR(st.st_mode)) {
    snprintf(why, why_size, "%s", strerror(EISDIR));   // as the rename would say
    return 0;
  }
  if (!S_ISREG(st.st_mode)) {
    snprintf(why, why_size, "it is a device or other special file");
    return 0;
  }
  for (int i = 0; i < input_count; i++) {
    struct stat in;
    if (inputs[i] != NULL && stat(inputs[i], &in) == 0 && in.st_dev == st.st_dev &&
        in.st_ino == st.st_ino) {
      snprintf(why, why_size, "it is the input %s", inputs[i]);
      return 0;
    }
  }
  return 1;
}

int ReplaceOutput(const char* temp, const char* path, const char* const* inputs, int input_count,
                  char* why, size_t why_size)
{
  char target[kOutputPathSize];
  if (!OutputTarget(path, inputs, input_count, target, sizeof target, why, why_size)) {
    unlink(temp);
    return 0;
  }
  if (rename(temp, target) != 0) {
    snprintf(why, why_size, "%s", strerror(errno));
    unlink(temp);
    return 0;
  }
  return 1;
}
