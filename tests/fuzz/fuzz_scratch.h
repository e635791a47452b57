// Shared by the fuzz targets that hand their input to the engine as a file: engine
// output goes to /dev/null, and each input is written to one scratch file.
#ifndef NIMBORA_FUZZ_SCRATCH_H
#define NIMBORA_FUZZ_SCRATCH_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define CHECK(cond) do { if (!(cond)) { fprintf(stderr, "failed: %s\n", #cond); abort(); } } while (0)

// In memory where the machine has it: rewriting a file on disk for every input can
// wait on the disk.
static char scratch_path[] = "/dev/shm/nimbora_fuzz_XXXXXX";

static void RemoveScratch(void)
{
  unlink(scratch_path);
}

// Once, before the first input.
static void InitScratch(void)
{
  CHECK(freopen("/dev/null", "w", stdout) != NULL);
  int fd = mkstemp(scratch_path);
  if (fd < 0) {
    memcpy(scratch_path, "/tmp/nimbora_fuzz_XXXXXX", sizeof("/tmp/nimbora_fuzz_XXXXXX"));
    fd = mkstemp(scratch_path);
  }
  CHECK(fd >= 0);
  close(fd);
  atexit(RemoveScratch);
}

// The input's bytes become the scratch file's whole content; returns its path.
static const char* WriteScratch(const uint8_t* data, size_t size)
{
  FILE* f = fopen(scratch_path, "wb");
  CHECK(f != NULL);
  CHECK(fwrite(data, 1, size, f) == size);
  fclose(f);
  return scratch_path;
}

#endif
