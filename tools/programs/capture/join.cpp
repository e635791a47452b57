// nimbora-capture: the join. The chunks in a folder, found by their manifests, must cover
// the frames 0 to N-1 of their grid once each, drawn with the same options, encoder,
// data and engine, and (unless --any-renderer) on the same GL renderer; their videos go
// into one by stream copy (ffmpeg's concat demuxer), the soundtrack is added once, from
// the grid's start for N / fps seconds (silence after the music's end), and the video
// takes its name when whole. Each chunk's video must be the bytes its manifest's SHA-256
// names, and the joined video is decoded and its frames counted before it is published:
// ffmpeg skips a file it cannot open and still ends with status 0. The first chunk that
// is missing, overlaps, does not match or is damaged is named, and nothing is made.
#include "capture.h"
#include "engine/clock.h"
#include "engine/engine.h"

#include <dirent.h>
#include <errno.h>
#include <math.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

extern char** environ;

struct Chunk {
  Manifest    manifest;
  std::string name;      // the manifest's file name
  long        first, end;
};

// What must be the same in every chunk, and what it is called in a message.
static const struct { const char* key; const char* what; } kSameInEveryChunk[] = {
  {"grid", "the number of frames"}, {"options", "the options"}, {"encoder", "the encoder"},
  {"data", "the data tree"}, {"engine", "the engine build"},
};

// The chunk manifests in the folder, in the order of their frames.
static std::vector<Chunk> ReadChunks(const std::string& dir)
{
  std::vector<Chunk> chunks;
  DIR* d = opendir(dir.c_str());
  if (!d)
    Fail("cannot read the folder %s: %s", dir.c_str(), strerror(errno));
  struct dirent* entry;
  while ((entry = readdir(d)) != NULL) {
    std::string name = entry->d_name;
    if (name.size() <= 9 || name.compare(name.size() - 9, 9, ".manifest") != 0 || name[0] == '.')
      continue;
    Chunk chunk;
    std::string why;
    if (!ReadManifest(dir + "/" + name, &chunk.manifest, &why))
      Fail("cannot read %s/%s: %s", dir.c_str(), name.c_str(), why.c_str());
    if (chunk.manifest.lines.empty() || chunk.manifest.lines[0] != "nimbora-capture chunk 1")
      continue;                           // not a chunk's
    chunk.name = name;
    if (sscanf(ManifestValue(chunk.manifest, "frames").c_str(), "%ld %ld", &chunk.first,
               &chunk.end) != 2 || chunk.first < 0 || chunk.end <= chunk.first)
      Fail("%s/%s: no frame range in it", dir.c_str(), name.c_str());
    chunks.push_back(chunk);
  }
  closedir(d);
  std::sort(chunks.begin(), chunks.end(), [](const Chunk& a, const Chunk& b) {
    return a.first != b.first ? a.first < b.first : a.end < b.end;
  });
  return chunks;
}

// The chunk's video, checked to be the one its manifest describes, byte for byte: its path.
static std::string ChunkVideo(const std::string& dir, const Chunk& chunk)
{
  char file[1024], sum[128] = "";
  long long bytes = -1;
  int fields = sscanf(ManifestValue(chunk.manifest, "output").c_str(), "%1023s %lld %127s", file,
                      &bytes, sum);
  if (fields < 2)
    Fail("%s: holds pictures, not a video: nothing to join", chunk.name.c_str());
  std::string path = dir + "/" + file;
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    Fail("%s: its video %s is missing: %s", chunk.name.c_str(), file, strerror(errno));
  if ((long long)st.st_size != bytes)
    Fail("%s: its video %s has %lld bytes, the manifest says %lld", chunk.name.c_str(), file,
         (long long)st.st_size, bytes);
  if (fields < 3)
    Fail("%s: no SHA-256 of its video %s in it (an older capture's): render the chunk again",
         chunk.name.c_str(), file);
  std::string found = FileSha256(path);
  if (found != sum)
    Fail("%s: its video %s is not the one it describes: SHA-256 %s, the manifest says %s",
         chunk.name.c_str(), file, found.c_str(), sum);
  return path;
}

// "renderer R" and, for a chunk that started from a state pass, "state-renderer R".
static std::vector<std::string> Renderers(const Chunk& chunk)
{
  std::vector<std::string> renderers = {ManifestValue(chunk.manifest, "renderer")};
  std::string state = ManifestValue(chunk.manifest, "state-renderer");
  if (!state.empty())
    renderers.push_back(state);
  return renderers;
}

static std::string Absolute(const std::string& path)
{
  if (!path.empty() && path[0] == '/')
    return path;
  char here[4096];
  if (!getcwd(here, sizeof here))
    Fail("getcwd: %s", strerror(errno));
  return std::string(here) + "/" + path;
}

// A line of the concat demuxer's list: file '<path>', quotes escaped.
static std::string ListLine(const std::string& path)
{
  std::string quoted;
  for (char c : path)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return "file '" + quoted + "'\n";
}

// Runs ffmpeg to its end; its wait status.
static int RunFfmpeg(const std::vector<const char*>& args)
{
  fflush(stdout);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);   // its messages into the log
  int err = posix_spawn(&encoder_pid, ffmpeg_path.c_str(), &actions, NULL,
                        (char* const*)args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) {
    encoder_pid = 0;
    Fail("cannot start %s: %s", ffmpeg_path.c_str(), strerror(err));
  }
  int status = 0;
  while (waitpid(encoder_pid, &status, 0) < 0 && errno == EINTR) {
  }
  encoder_pid = 0;
  return status;
}

// What ffprobe finds in the video at path: its first video stream's frames (decoded
// all, or only counted as packets: much faster, for telling which chunk is short) and
// duration, seconds. False when ffprobe fails or says nothing of them.
static bool ProbeVideo(const std::string& path, bool decode, long* frames, double* seconds)
{
  std::vector<const char*> args = {
    "ffprobe", "-v", "error", "-select_streams", "v:0",
    decode ? "-count_frames" : "-count_packets", "-show_entries",
    decode ? "stream=nb_read_frames,duration" : "stream=nb_read_packets,duration",
    "-of", "default=noprint_wrappers=1", path.c_str(), NULL,
  };
  std::string text;
  bool ran = Ffprobe(args, &text);
  bool got_frames = false, got_seconds = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    if (sscanf(line.c_str(), decode ? "nb_read_frames=%ld" : "nb_read_packets=%ld", frames) == 1)
      got_frames = true;
    if (sscanf(line.c_str(), "duration=%lf", seconds) == 1)
      got_seconds = true;
  }
  return ran && got_frames && got_seconds;
}

// The joined video at temp_path holds the grid's frames and lasts as long; if not, the
// chunk that does not hold its own frames is named (or the join, when every one does).
static void CheckJoined(const std::vector<Chunk>& chunks, const std::vector<std::string>& videos,
                        long grid, int fps)
{
  long frames = 0;
  double seconds = 0.0;
  if (!ProbeVideo(temp_path, true, &frames, &seconds))
    Fail("ffprobe cannot read the joined video; its messages are in %s", log_path.c_str());
  const double want = (double)grid / fps;
  if (frames == grid && fabs(seconds - want) < 0.5 / fps)
    return;
  for (size_t i = 0; i < chunks.size(); i++) {
    long packets = 0;
    double length = 0.0;
    long own = chunks[i].end - chunks[i].first;
    if (!ProbeVideo(videos[i], false, &packets, &length))
      Fail("%s: its video does not read as a video (ffprobe fails on it): nothing joined",
           chunks[i].name.c_str());
    if (packets != own)
      Fail("%s: its video holds %ld frames, not its %ld: nothing joined", chunks[i].name.c_str(),
           packets, own);
  }
  Fail("the joined video holds %ld frames in %.3f s, the chunks %ld frames in %.3f s: nothing "
       "joined", frames, seconds, grid, want);
}

static std::vector<Chunk> chunks;   // the folder's, read before anything is written

void ReadJoinChunks(void)
{
  struct stat st;
  if (stat(opt_join_dir.c_str(), &st) != 0)
    Fail("cannot join %s: %s", opt_join_dir.c_str(), strerror(errno));
  if (!S_ISDIR(st.st_mode))
    Fail("cannot join %s: not a folder", opt_join_dir.c_str());
  chunks = ReadChunks(opt_join_dir);
  for (const Chunk& chunk : chunks) {
    AddInput(chunk.manifest.path);
    char file[1024];
    if (sscanf(ManifestValue(chunk.manifest, "output").c_str(), "%1023s", file) == 1)
      AddInput(opt_join_dir + "/" + file);
  }
  OutputTargetOf(opt_output);             // refused now if it is one of the chunks' files
}

void RunJoin(void)
{
  double began = MonotonicSeconds();
  const std::string& dir = opt_join_dir;
  if (chunks.empty())
    Fail("no chunks in %s: no chunk manifest there", dir.c_str());

  // One grid, covered once, by chunks of one kind.
  const Chunk& first = chunks[0];
  long grid = 0;
  if (sscanf(ManifestValue(first.manifest, "grid").c_str(), "%ld", &grid) != 1 || grid <= 0)
    Fail("%s: no number of frames in it", first.name.c_str());
  std::vector<std::string> videos;
  long at = 0;
  const Chunk* previous = NULL;
  for (const Chunk& chunk : chunks) {
    for (const auto& same : kSameInEveryChunk) {
      std::string mine = ManifestValue(chunk.manifest, same.key);
      std::string theirs = ManifestValue(first.manifest, same.key);
      if (mine != theirs)
        Fail("%s does not match %s: %s differs (%s %s; there: %s)", chunk.name.c_str(),
             first.name.c_str(), same.what, same.key, mine.c_str(), theirs.c_str());
    }
    if (chunk.first > at)
      Fail("frames %ld to %ld are missing: no chunk in %s holds them", at,
           chunk.first - 1, dir.c_str());
    if (chunk.first < at)
      Fail("%s overlaps %s: both hold frames %ld to %ld", chunk.name.c_str(),
           previous->name.c_str(), chunk.first, (chunk.end < at ? chunk.end : at) - 1);
    if (chunk.end > grid)
      Fail("%s: frames %ld to %ld, past the %ld frames of its grid", chunk.name.c_str(),
           chunk.first, chunk.end - 1, grid);
    videos.push_back(ChunkVideo(dir, chunk));
    at = chunk.end;
    previous = &chunk;
  }
  if (at < grid)
    Fail("frames %ld to %ld are missing: no chunk in %s holds them", at, grid - 1, dir.c_str());

  // Software renderers draw for the CPU they run on: one renderer, or the user says so.
  const std::string renderer = Renderers(first)[0];
  for (const Chunk& chunk : chunks)
    for (const std::string& other : Renderers(chunk))
      if (other != renderer && !opt_any_renderer)
        Fail("%s was drawn by \"%s\", %s by \"%s\": renderers of different kinds may not "
             "draw the same pixels (--any-renderer joins them anyway)", chunk.name.c_str(),
             other.c_str(), first.name.c_str(), renderer.c_str());

  // The soundtrack must be the one the chunks were drawn with.
  const std::string data = DataTreeHash();
  if (data != ManifestValue(first.manifest, "data"))
    Fail("the data tree here (%s) is not the one the chunks were drawn from (%s): their "
         "soundtrack may not be this one", data.c_str(), ManifestValue(first.manifest, "data").c_str());

  const std::string options = ManifestValue(first.manifest, "options");
  const double start_ms = atof(OptionValue(options, "start").c_str());
  const int fps = atoi(OptionValue(options, "fps").c_str());
  if (fps <= 0)
    Fail("%s: no frame rate in its options", first.name.c_str());

  // The list for ffmpeg's concat demuxer, in the system's temporary folder.
  const char* tmp = getenv("TMPDIR");
  std::string list_path = std::string(tmp && *tmp ? tmp : "/tmp") + "/nimbora-join-XXXXXX";
  std::vector<char> list_name(list_path.begin(), list_path.end());
  list_name.push_back('\0');
  int list_fd = mkstemp(list_name.data());
  if (list_fd < 0)
    Fail("cannot make a temporary file in %s: %s", tmp && *tmp ? tmp : "/tmp", strerror(errno));
  std::string list;
  for (const std::string& video : videos)
    list += ListLine(Absolute(video));
  bool written = write(list_fd, list.data(), list.size()) == (ssize_t)list.size();
  close(list_fd);
  if (!written) {
    unlink(list_name.data());
    Fail("cannot write %s", list_name.data());
  }

  char start[32], length[32];
  snprintf(start, sizeof start, "%.6f", start_ms / 1000.0);
  snprintf(length, sizeof length, "%.6f", (double)grid / fps);
  printf("--- nimbora-capture: joining %zu chunks of %s, %ld frames, with %s from %s s for %s s\n",
         chunks.size(), dir.c_str(), grid, SOUNDTRACK_PATH, start, length);
  const std::string pad = SoundPadding(start_ms, (double)grid / fps);
  std::vector<const char*> args = {
    "ffmpeg", "-hide_banner", "-nostats", "-loglevel", "error", "-y",
    "-f", "concat", "-safe", "0", "-i", list_name.data(),
    "-ss", start, "-t", length, "-i", SOUNDTRACK_PATH,
    "-map", "0:v:0", "-map", "1:a:0", "-af", pad.c_str(), "-c:v", "copy", "-c:a", "aac", "-b:a", "192k",
    "-movflags", "+faststart", "-f", "mp4", temp_path, NULL,
  };
  int status = RunFfmpeg(args);
  unlink(list_name.data());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    Fail("ffmpeg failed (%s); its messages are in %s", DescribeStatus(status).c_str(),
         log_path.c_str());
  // ffmpeg may end with status 0 having skipped a file it could not open: count.
  CheckJoined(chunks, videos, grid, fps);
  Publish(opt_output);
  finished = true;
  fflush(stdout);
  fprintf(stderr, "nimbora-capture: joined %zu chunks of %s into %s: %ld frames (%.1f s of "
          "show) in %.1f s\n", chunks.size(), dir.c_str(), opt_output.c_str(), grid,
          (double)grid / fps, MonotonicSeconds() - began);
}
