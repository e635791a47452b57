// nimbora-capture: paths and files: the output's temporary name, the log, programs on
// the PATH.
#include "capture.h"
#include "engine/engine.h"
#include "isf/playlist_file.h"
#include "isf/scene_files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static std::string DirName(const std::string& path)
{
  size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

static std::string BaseName(const std::string& path)
{
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// show.mp4 -> show, out/a.png -> out/a
static std::string StripExtension(const std::string& path)
{
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return path;
  return path.substr(0, dot);
}

// The unfinished file: hidden, in the same directory, so that the final rename is atomic.
std::string TempPathFor(const std::string& path)
{
  char pid[32];
  snprintf(pid, sizeof pid, ".partial-%d", (int)getpid());
  return DirName(path) + "/." + BaseName(path) + pid;
}

// Path of image i of a PNG sequence: NAME_000123.png
std::string FramePath(long i)
{
  char number[32];
  snprintf(number, sizeof number, "_%06ld.png", i);
  return StripExtension(opt_output) + number;
}

void SetTempPath(const std::string& path)
{
  snprintf(temp_path, sizeof temp_path, "%s", path.c_str());
}

// A new empty file at path; false with errno set if it cannot be made.
static bool CreateEmpty(const std::string& path)
{
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return false;
  close(fd);
  return true;
}

std::string FindProgram(const char* name)
{
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t from = 0;
  while (from <= dirs.size()) {
    size_t colon = dirs.find(':', from);
    if (colon == std::string::npos)
      colon = dirs.size();
    std::string dir = dirs.substr(from, colon - from);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0)
      return candidate;
    from = colon + 1;
  }
  return "";
}

// The last non-empty line of the engine's log, for a failure message.
std::string LastLogLine(void)
{
  FILE* f = fopen(log_path.c_str(), "r");
  if (!f)
    return "";
  std::string last, line;
  int ch;
  while ((ch = fgetc(f)) != EOF) {
    if (ch == '\n') {
      if (!line.empty())
        last = line;
      line.clear();
    } else {
      line += (char)ch;
    }
  }
  if (!line.empty())
    last = line;
  fclose(f);
  return last;
}

// Sends standard output (the engine's log) to the file at path.
static void LogTo(const std::string& path)
{
  log_path = path;
  int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0)
    Fail("cannot write the log %s: %s", log_path.c_str(), strerror(errno));
  fflush(stdout);
  dup2(fd, 1);
  close(fd);
}

// Checks that the output can be written and sends standard output (the engine's log)
// to its file: beside the output; for PNG chunks, chunk_A_B.log beside the pictures
// (chunks share their folder); for a state pass, state.log in its folder.
void PrepareOutput(void)
{
  if (opt_mode == MODE_STATE_PASS) {
    if (mkdir(opt_state_dir.c_str(), 0755) != 0 && errno != EEXIST)
      Fail("cannot make the folder %s: %s", opt_state_dir.c_str(), strerror(errno));
    struct stat st;
    if (stat(opt_state_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      Fail("cannot write into %s: not a folder", opt_state_dir.c_str());
    std::string probe = TempPathFor(opt_state_dir + "/state.manifest");
    if (!CreateEmpty(probe))
      Fail("cannot write into %s: %s", opt_state_dir.c_str(), strerror(errno));
    unlink(probe.c_str());
    LogTo(opt_state_dir + "/state.log");
    return;
  }
  if (opt_mode == MODE_JOIN) {
    struct stat st;
    if (stat(opt_join_dir.c_str(), &st) != 0)
      Fail("cannot join %s: %s", opt_join_dir.c_str(), strerror(errno));
    if (!S_ISDIR(st.st_mode))
      Fail("cannot join %s: not a folder", opt_join_dir.c_str());
  }

  if (opt_kind == OUTPUT_MP4) {
    ffmpeg_path = FindProgram("ffmpeg");
    if (ffmpeg_path.empty())
      Fail("an MP4 needs ffmpeg, which is not on the PATH (install the ffmpeg package, "
           "or write PNG images with -o NAME.png)");
    if (!opt_frames && access(SOUNDTRACK_PATH, R_OK) != 0)   // chunks are video only
      Fail("cannot read the soundtrack %s: %s (run where data/ is)", SOUNDTRACK_PATH, strerror(errno));
  }

  struct stat st;
  if (stat(opt_output.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    Fail("cannot write %s: it is a directory", opt_output.c_str());

  // The MP4 goes to this name until ffmpeg has finished; for PNG images it only proves
  // that the directory takes files.
  std::string temp = TempPathFor(opt_kind == OUTPUT_PNGS ? FramePath(0) : opt_output);
  if (!CreateEmpty(temp))
    Fail("cannot write %s: %s", opt_output.c_str(), strerror(errno));
  SetTempPath(temp);
  if (opt_kind != OUTPUT_MP4) {
    unlink(temp_path);
    temp_path[0] = '\0';
  }

  if (opt_frames && opt_kind == OUTPUT_PNGS) {
    char name[64];
    snprintf(name, sizeof name, "/chunk_%ld_%ld.log", range_first, range_end);
    LogTo(DirName(opt_output) + name);
  } else {
    LogTo(StripExtension(opt_output) + ".log");
  }
}

// The playlist file read as the show reads it, for its end; the show refuses a file
// that its reader refuses, and so does the capture, before anything starts.
double PlaylistFileEnd(void)
{
  struct stat info;
  if (lstat(PLAYLIST_PATH, &info) != 0)   // as the show decides there is none
    return -1.0;
  const char* not_regular = NotRegularFile(PLAYLIST_PATH);
  if (not_regular)
    Fail("%s: %s", PLAYLIST_PATH, not_regular);
  FILE* in = fopen(PLAYLIST_PATH, "rb");
  if (in == NULL)
    Fail("%s: %s", PLAYLIST_PATH, strerror(errno));
  std::string text(PLAYLIST_MAX_BYTES + 1, '\0');
  size_t bytes = fread(&text[0], 1, text.size(), in);
  bool failed = ferror(in) != 0;
  fclose(in);
  if (failed)
    Fail("%s: cannot be read", PLAYLIST_PATH);
  static PlaylistFile file;          // large: kept off the stack
  char why[512];
  if (!ParsePlaylistFile(text.data(), bytes, &file, why, sizeof why))
    Fail("%s: %s", PLAYLIST_PATH, why);
  return file.end_ms;
}
