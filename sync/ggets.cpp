// fggets: reads one line of any length from a stream into a buffer of its own.
#include "sync/sync.h"

#include <stdio.h>
#include <stdlib.h>

#define LINE_START_SIZE 112   // bytes of the first buffer
#define LINE_GROW_SIZE  128   // bytes added each time a line outgrows it

int fggets(char** ln, FILE* f)
{
  *ln = NULL;
  size_t size = LINE_START_SIZE;
  char* buffer = (char*)malloc(size);
  if (buffer == NULL)
    return 1;

  size_t ix = 0;
  int ch;
  while ((ch = getc(f)) != EOF && ch != '\n') {
    // Room for the terminator always remains.
    if (ix >= size - 1) {
      char* grown = (char*)realloc(buffer, size + LINE_GROW_SIZE);
      if (grown == NULL) {
        // Out of memory: hand over what was read so far; this character is lost.
        buffer[ix] = '\0';
        *ln = buffer;
        return 1;
      }
      buffer = grown;
      size += LINE_GROW_SIZE;
    }
    buffer[ix++] = (char)ch;
  }

  if (ch == EOF && ix == 0) {
    free(buffer);
    return EOF;
  }
  buffer[ix] = '\0';
  char* fitted = (char*)realloc(buffer, ix + 1);
  *ln = fitted != NULL ? fitted : buffer;
  return 0;
}
