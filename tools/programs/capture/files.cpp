// nimbora-capture: paths and files: the outputs (each under a temporary name, published
// by a rename that never replaces a folder, a device or one of the run's inputs; what a
// killed run of the same output left, removed), the log, programs on the PATH.
#include "capture.h"
#include "engine/engine.h"
#include "engine/output_file.h"
#include "isf/playlist_file.h"
#include "isf/scene_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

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

// ---------------------------------------------------------------- outputs
static std::vector<std::string> inputs;   // files this run reads that no output may replace

void AddInput(const std::string& path)
{
  inputs.push_back(path);
}

// The inputs as OutputTarget and ReplaceOutput take them.
static std::vector<const char*> InputList(void)
{
  std::vector<const char*> list;
  for (const std::string& input : inputs)
    list.push_back(input.c_str());
  return list;
}

std::string OutputTargetOf(const std::string& path)
{
  char target[kOutputPathSize], why[kOutputPathSize + 64];
  std::vector<const char*> list = InputList();
  if (!OutputTarget(path.c_str(), list.data(), (int)list.size(), target, sizeof target, why,
                    sizeof why))
    Fail("cannot write %s: %s", path.c_str(), why);
  return target;
}

// The unfinished file: hidden, beside the file it replaces (the output, or the file a
// link there leads to), so that the final rename is atomic. Its name holds our process
// id, so that the next run can tell a dead run's leftover from a live one's.
std::string TempPathFor(const std::string& path)
{
  std::string target = OutputTargetOf(path);
  char pid[32];
  snprintf(pid, sizeof pid, ".partial-%d", (int)getpid());
  return DirName(target) + "/." + BaseName(target) + pid;
}

void Publish(const std::string& path)
{
  char why[kOutputPathSize + 64];
  std::vector<const char*> list = InputList();
  if (!ReplaceOutput(temp_path, path.c_str(), list.data(), (int)list.size(), why, sizeof why)) {
    temp_path[0] = '\0';   // removed
    Fail("cannot write %s: %s", path.c_str(), why);
  }
  temp_path[0] = '\0';
}

void RemoveDeadLeftovers(const std::string& dir, const std::set<std::string>& names)
{
  DIR* d = opendir(dir.c_str());
  if (!d)
    return;                               // nothing to clean; the write will say what is wrong
  struct dirent* entry;
  while ((entry = readdir(d)) != NULL) {
    std::string name = entry->d_name;
    size_t mark = name.rfind(".partial-");
    if (name[0] != '.' || mark == std::string::npos || !names.count(name.substr(1, mark - 1)))
      continue;
    char* end = NULL;
    long pid = strtol(name.c_str() + mark + 9, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == (long)getpid())
      continue;
    if (kill((pid_t)pid, 0) == 0 || errno != ESRCH)
      continue;                           // its run may still be writing it
    std::string path = dir + "/" + name;
    if (unlink(path.c_str()) == 0)
      fprintf(stderr, "nimbora-capture: removed %s, left by a run that was killed\n", path.c_str());
  }
  closedir(d);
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

  if (opt_kind == OUTPUT_MP4) {
    ffmpeg_path = FindProgram("ffmpeg");
    if (ffmpeg_path.empty())
      Fail("an MP4 needs ffmpeg, which is not on the PATH (install the ffmpeg package, "
           "or write PNG images with -o NAME.png)");
    if (!opt_frames && access(SOUNDTRACK_PATH, R_OK) != 0)   // chunks are video only
      Fail("cannot read the soundtrack %s: %s (run where data/ is)", SOUNDTRACK_PATH, strerror(errno));
    // ffprobe tells where the music ends and, for a join, counts what was joined.
    if (!opt_frames && FindProgram("ffprobe").empty())
      Fail("an MP4 with sound needs ffprobe (of the ffmpeg package), which is not on the PATH");
  }

  struct stat st;
  if (stat(opt_output.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    Fail("cannot write %s: it is a directory", opt_output.c_str());

  // The MP4 goes to this name until ffmpeg has finished; for PNG images it only proves
  // that the directory takes files. What a killed run of the same output left goes.
  const std::string first = opt_kind == OUTPUT_PNGS ? FramePath(opt_frames ? range_first : 0)
                                                    : opt_output;
  std::string temp = TempPathFor(first);
  std::set<std::string> mine;             // the names this run writes in that folder
  if (opt_kind == OUTPUT_PNGS)
    for (long i = range_first; i < range_end; i++)
      mine.insert(BaseName(FramePath(i)));
  else
    mine.insert(BaseName(OutputTargetOf(opt_output)));
  if (opt_frames)
    mine.insert(BaseName(ChunkManifestPath()));
  RemoveDeadLeftovers(DirName(temp), mine);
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
