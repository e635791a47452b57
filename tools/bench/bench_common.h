// What several benchmarks share: the engine's log out of the way of the figures, and a
// scratch copy of data/ for benchmarks that save over the show's files.
#ifndef NIMBORA_BENCH_COMMON_H
#define NIMBORA_BENCH_COMMON_H

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <string>

// The loaders log every step; the figures should stand alone on standard output.
// Returns what RestoreStdout takes.
static inline int QuietStdout(void)
{
  fflush(stdout);
  int saved = dup(1);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  close(null);
  return saved;
}

static inline void RestoreStdout(int saved)
{
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
}

// The machine's load over the last minute (/proc/loadavg), to print beside the figures;
// -1 where it cannot be read.
static inline double MachineLoad(void)
{
  double load = -1.0;
  FILE* file = fopen("/proc/loadavg", "r");
  if (file) {
    if (fscanf(file, "%lf", &load) != 1)
      load = -1.0;
    fclose(file);
  }
  return load;
}

// Copies data/ into a new folder under the temporary directory and enters it, so that
// saves never touch the real data/. Returns the folder (to remove at the end), or an
// empty path if it cannot be entered.
static inline std::filesystem::path EnterScratchCopyOfData(const char* tag)
{
  namespace fs = std::filesystem;
  fs::path scratch = fs::temp_directory_path() / (std::string(tag) + "-" + std::to_string(getpid()));
  fs::create_directories(scratch);
  fs::copy("data", scratch / "data", fs::copy_options::recursive);
  if (chdir(scratch.c_str()) != 0)
    return fs::path();
  return scratch;
}

#endif
