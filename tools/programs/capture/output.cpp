// nimbora-capture: the output: ffmpeg fed through a pipe for an MP4, libpng for PNG
// images, each written under a temporary name and renamed when whole.
#include "capture.h"
#include "engine/engine.h"

#include <GL/freeglut.h>
#include <errno.h>
#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

// Starts ffmpeg reading raw BGRA frames (bottom row first, as GL reads them) from a pipe
// and writing H.264 with the soundtrack from the start time on, into the temporary file.
// The sound is padded with silence to the pictures' length, should the music end
// first. A chunk (--frames) is video only, for a join to copy: the same settings for every
// chunk, a closed group of pictures that starts with a key frame.
void StartEncoder(void)
{
  char size[32], rate[16], start[32], length[32], crf[16];
  snprintf(size, sizeof size, "%dx%d", opt_width, opt_height);
  snprintf(rate, sizeof rate, "%d", opt_fps);
  snprintf(start, sizeof start, "%.6f", opt_start / 1000.0);
  snprintf(length, sizeof length, "%.6f", (double)frame_count / opt_fps);
  snprintf(crf, sizeof crf, "%d", opt_crf);

  std::vector<const char*> args = {
    "ffmpeg", "-hide_banner", "-nostats", "-loglevel", "error", "-y",
    "-f", "rawvideo", "-pixel_format", "bgra", "-video_size", size, "-framerate", rate,
    "-i", "pipe:0",
  };
  const std::string pad = opt_frames ? "" : SoundPadding(opt_start, (double)frame_count / opt_fps);
  if (!opt_frames) {
    const char* sound[] = {"-ss", start, "-t", length, "-i", SOUNDTRACK_PATH,
                           "-map", "0:v:0", "-map", "1:a:0", "-af", pad.c_str()};
    args.insert(args.end(), sound, sound + sizeof sound / sizeof sound[0]);
  } else {
    args.insert(args.end(), {"-map", "0:v:0", "-an"});
  }
  const char* video[] = {"-vf", "vflip", "-c:v", "libx264", "-preset", opt_preset.c_str(),
                         "-crf", crf, "-pix_fmt", "yuv420p"};
  args.insert(args.end(), video, video + sizeof video / sizeof video[0]);
  if (!opt_frames)
    args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k",
                             "-shortest"});   // a capture stopped early ends its sound with its pictures
  else
    args.insert(args.end(), {"-flags", "+cgop"});
  args.insert(args.end(), {"-movflags", "+faststart", "-f", "mp4", temp_path, NULL});

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    Fail("StartEncoder: pipe: %s", strerror(errno));
  fcntl(fds[1], F_SETPIPE_SZ, kPipeBytes);   // fewer, larger writes; fine if refused

  fflush(stdout);   // the log keeps its order
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);   // its messages into the log
  // A process group of its own: a Ctrl-C at the terminal reaches only us, and we end
  // ffmpeg's input when we stop, so that it finishes the file.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  int err = posix_spawn(&encoder_pid, ffmpeg_path.c_str(), &actions, &attributes,
                        (char* const*)args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[0]);
  if (err != 0) {
    encoder_pid = 0;
    close(fds[1]);
    Fail("cannot start %s: %s", ffmpeg_path.c_str(), strerror(err));
  }
  encoder_fd = fds[1];
}

bool Ffprobe(const std::vector<const char*>& args, std::string* text)
{
  static const std::string ffprobe = FindProgram("ffprobe");
  if (ffprobe.empty())
    Fail("ffprobe is not on the PATH (install the ffmpeg package)");
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    Fail("Ffprobe: pipe: %s", strerror(errno));
  fflush(stdout);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);        // its messages into the log
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);   // its answer to us
  pid_t pid = 0;
  int err = posix_spawn(&pid, ffprobe.c_str(), &actions, NULL, (char* const*)args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (err != 0) {
    close(fds[0]);
    Fail("cannot start %s: %s", ffprobe.c_str(), strerror(err));
  }
  text->clear();
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      break;
    text->append(buffer, (size_t)n);
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string SoundPadding(double start_ms, double length)
{
  char filter[64];
  snprintf(filter, sizeof filter, "apad=whole_dur=%.6f", length);
  std::string text;
  std::vector<const char*> args = {"ffprobe", "-v", "error", "-show_entries", "format=duration",
                                   "-of", "default=noprint_wrappers=1:nokey=1", SOUNDTRACK_PATH, NULL};
  double music = 0.0;
  if (!Ffprobe(args, &text) || sscanf(text.c_str(), "%lf", &music) != 1)
    Fail("ffprobe cannot tell the length of %s; its messages are in %s", SOUNDTRACK_PATH,
         log_path.c_str());
  const double silence = start_ms / 1000.0 + length - music;
  if (silence > 0.0) {
    fflush(stdout);
    fprintf(stderr, "nimbora-capture: the soundtrack ends at %.3f s, %.3f s before the pictures "
            "do: the sound goes on as silence\n", music, silence);
    printf("--- nimbora-capture: the soundtrack ends at %.3f s: %.3f s of silence after it\n",
           music, silence);
  }
  return filter;
}

std::string DescribeStatus(int status)
{
  char text[64];
  if (WIFEXITED(status))
    snprintf(text, sizeof text, "status %d", WEXITSTATUS(status));
  else if (WIFSIGNALED(status))
    snprintf(text, sizeof text, "signal %d", WTERMSIG(status));
  else
    snprintf(text, sizeof text, "wait status %d", status);
  return text;
}

// Closes the pipe (the end of the frames for ffmpeg) and waits for ffmpeg to end;
// its wait status.
static int WaitEncoder(void)
{
  close(encoder_fd);
  encoder_fd = -1;
  int status = 0;
  waitpid(encoder_pid, &status, 0);
  encoder_pid = 0;
  return status;
}

// ffmpeg is gone or failed: say how, with where its messages are.
static void EncoderFailed(int status)
{
  Fail("ffmpeg failed (%s); its messages are in %s", DescribeStatus(status).c_str(),
       log_path.c_str());
}

void EncodeFrame(const unsigned char* pixels, size_t bytes)
{
  while (bytes > 0) {
    ssize_t n = write(encoder_fd, pixels, bytes);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      EncoderFailed(WaitEncoder());
    pixels += n;
    bytes -= (size_t)n;
  }
}

void FinishEncoder(void)
{
  int status = WaitEncoder();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    EncoderFailed(status);
}

// Writes a BGRA image, bottom row first, as an 8-bit RGB PNG at path (through a
// temporary file in the same directory).
void WritePng(const std::string& path, const unsigned char* pixels, int width, int height)
{
  SetTempPath(TempPathFor(path));
  FILE* f = fopen(temp_path, "wb");
  if (!f)
    Fail("cannot write %s: %s", path.c_str(), strerror(errno));

  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
  png_infop info = png ? png_create_info_struct(png) : NULL;
  if (!info)
    Fail("WritePng: out of memory");
  std::vector<png_bytep> rows((size_t)height);
  if (setjmp(png_jmpbuf(png)))
    Fail("cannot write %s (libpng failed; disk full?)", path.c_str());

  png_init_io(png, f);
  // The show's film grain leaves little to compress: the fastest level with the one
  // cheap filter writes 640x360 in about half the time of level 3 with every filter
  // tried, at the same size.
  png_set_compression_level(png, 1);
  png_set_filter(png, 0, PNG_FILTER_SUB);
  png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_set_bgr(png);                              // the bytes come as B, G, R ...
  png_set_filler(png, 0, PNG_FILLER_AFTER);      // ... and a fourth that is dropped
  for (int y = 0; y < height; y++)
    rows[(size_t)y] = (png_bytep)pixels + (size_t)(height - 1 - y) * (size_t)width * 4;
  png_write_image(png, rows.data());
  png_write_end(png, NULL);
  png_destroy_write_struct(&png, &info);
  if (fclose(f) != 0)
    Fail("cannot write %s: %s", path.c_str(), strerror(errno));
  Publish(path);
}

// The capture was stopped by a signal after some frames went to ffmpeg: ffmpeg ends the
// video where its input ends, the video goes under its name, and the exit status
// tells the caller which signal stopped it.
void FinishStopped(void)
{
  int sig = stop_signal;
  long frames = frames_written;
  FinishEncoder();
  Publish(opt_output);
  finished = true;
  fflush(stdout);
  fprintf(stderr, "%snimbora-capture: stopped by signal %d: wrote %s: %ld of %ld frames, "
          "music time %.3f ms to %.3f ms\n", mid_line ? "\n" : "", sig, opt_output.c_str(),
          frames, frame_count, opt_start, FrameMillis(frames));
  mid_line = false;
  glutExit();
  StopXvfb();
  exit(128 + sig);
}
