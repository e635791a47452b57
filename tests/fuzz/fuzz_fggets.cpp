// Fuzzes the line reader with arbitrary bytes: the lines it hands over, joined with
// line feeds, must give back the input; each line sits in a buffer of exactly its
// length plus one; after the last line it says EOF and hands over nothing.
#include "sync/sync.h"

#include <sanitizer/allocator_interface.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define CHECK(cond) do { if (!(cond)) { fprintf(stderr, "failed: %s\n", #cond); abort(); } } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  FILE* f = size > 0 ? fmemopen((void*)data, size, "r") : fopen("/dev/null", "r");
  CHECK(f != NULL);

  size_t at = 0;
  for (;;) {
    char* line = (char*)"unset";
    int result = fggets(&line, f);
    if (result == EOF) {
      CHECK(line == NULL);
      CHECK(at == size);
      break;
    }
    CHECK(result == 0);
    CHECK(line != NULL);
    const uint8_t* end = (const uint8_t*)memchr(data + at, '\n', size - at);
    size_t length = end != NULL ? (size_t)(end - (data + at)) : size - at;
    CHECK(memcmp(line, data + at, length) == 0);
    CHECK(line[length] == '\0');
    CHECK(__sanitizer_get_allocated_size(line) == length + 1);
    free(line);
    at += length + (end != NULL ? 1 : 0);
  }
  fclose(f);
  return 0;
}
