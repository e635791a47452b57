// Helpers for the loader tests: run in a fixture folder, and match exact log text in
// the output of a process that ended.
#ifndef NIMBORA_LOADERS_HELPERS_H
#define NIMBORA_LOADERS_HELPERS_H

#include "gl_harness.h"

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

// Makes the loader fixture folder the working directory, as data/ would be for the show.
inline void EnterLoaderFixtures(void)
{
  ASSERT_EQ(0, chdir(SourcePath("tests/fixtures/loaders").c_str()));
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

// Death tests see only standard error; this sends standard output there too, so
// that the log lines on standard output can be matched.
inline void StdoutToStderr(void)
{
  fflush(stdout);
  dup2(2, 1);
}

#endif
