// Helpers for the loader tests: run in a fixture folder, and match exact log text in
// the output of a process that ended.
#ifndef NIMBORA_LOADERS_HELPERS_H
#define NIMBORA_LOADERS_HELPERS_H

#include "gl_harness.h"
#include "engine/clock.h"
#include "engine/engine.h"
#include "engine/worker.h"
#include "live/live.h"
#include "model/model.h"
#include "sync/sync.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

// A good save in live mode that has not come in after this long never will. How soon
// saves come in is a figure the live tests print, not a limit they assert: on a loaded
// machine, under the sanitizer, a reload's CPU time stretches past a second.
const double kSaveMissedAfter = 10.0;   // s

// Makes the loader fixture folder the working directory, as data/ would be for the show.
inline void EnterLoaderFixtures(void)
{
  ASSERT_EQ(0, chdir(SourcePath("tests/fixtures/loaders").c_str()));
}

// Makes the small show tree's folder the working directory, so that "data/..." paths
// find the fixture shaders, images, model and music.
inline void EnterShowFixtures(void)
{
  ASSERT_EQ(0, chdir(SourcePath("tests/fixtures/e2e").c_str()));
}

// Copies the small show tree into a scratch folder of this process, makes that the
// working directory and runs the start-up stages that load it (all but the soundtrack),
// for tests that save into data/. Returns the folder, for the test to remove.
inline std::filesystem::path LoadScratchShow(const char* tag)
{
  namespace fs = std::filesystem;
  fs::path scratch = fs::temp_directory_path() / (std::string(tag) + "-" + std::to_string(getpid()));
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  fs::copy(SourcePath("tests/fixtures/e2e/data"), scratch / "data", fs::copy_options::recursive);
  if (chdir(scratch.c_str()) != 0)
    ADD_FAILURE() << "cannot enter " << scratch;
  RunStartupStages(STAGE_PROGRAMS, STAGE_MAPPING, 0, NULL);
  return scratch;
}

// A regular expression that matches exactly the given text.
inline std::string Literal(const std::string& text)
{
  std::string re;
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
      re += '\\';
    re += c;
  }
  return re;
}

// The sources a program was built from, both halves.
inline std::string SourcesOf(GLuint program)
{
  GLuint shaders[2];
  GLsizei count = 0;
  glGetAttachedShaders(program, 2, &count, shaders);
  std::string text;
  for (GLsizei i = 0; i < count; i++) {
    char source[8192] = "";
    glGetShaderSource(shaders[i], sizeof source, NULL, source);
    text += source;
  }
  return text;
}

// Runs the live step's part that reloads (the worker's finished work, then the watcher)
// until seen() holds or the time is up, a frame counted each time round (the watcher
// rebuilds one program per frame drawn).
inline bool SeenWithin(double seconds, const std::function<bool()>& seen)
{
  double until = MonotonicSeconds() + seconds;
  do {
    PollWorker();
    PollWatcher();
    frame++;
    if (seen())
      return true;
    usleep(5000);
  } while (MonotonicSeconds() < until);
  return false;
}

// Death tests see only standard error; this sends standard output there too, so
// that the log lines on standard output can be matched.
inline void StdoutToStderr(void)
{
  fflush(stdout);
  dup2(2, 1);
}

#endif
