// The instrument of the heard-clock test and benchmark: see pulse_monitor.h.
#include "tools/common/pulse_monitor.h"
#include "engine/clock.h"

#include <fcntl.h>
#include <math.h>
#include <pulse/pulseaudio.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

extern char** environ;

static const double kPulseSeconds   = 0.002;   // a click: 2 ms at half scale
static const short  kPulseLevel     = 16384;
static const int    kOnsetLevel     = 8192;    // a quarter of full scale
static const double kQuietSeconds   = 0.020;   // before an onset
static const double kAnswerSeconds  = 10.0;    // for the server to answer, and for a stream to be ready
static const double kSettleSeconds  = 0.3;     // of a stream's timing skipped before it is trusted

static void Sleep(double seconds)
{
  usleep((useconds_t)(seconds * 1e6));
}

// ---------------------------------------------------------------- a connection

// One threaded main loop with a context connected to PULSE_SERVER.
struct Connection {
  pa_threaded_mainloop* loop = NULL;
  pa_context*           context = NULL;
};

static void WakeLoop(pa_context*, void* loop) { pa_threaded_mainloop_signal((pa_threaded_mainloop*)loop, 0); }
static void WakeStream(pa_stream*, void* loop) { pa_threaded_mainloop_signal((pa_threaded_mainloop*)loop, 0); }

static void Disconnect(Connection* c)
{
  if (c->loop)
    pa_threaded_mainloop_stop(c->loop);
  if (c->context) {
    pa_context_disconnect(c->context);
    pa_context_unref(c->context);
  }
  if (c->loop)
    pa_threaded_mainloop_free(c->loop);
  c->loop = NULL;
  c->context = NULL;
}

static std::string Connect(Connection* c, const char* name)
{
  c->loop = pa_threaded_mainloop_new();
  c->context = pa_context_new(pa_threaded_mainloop_get_api(c->loop), name);
  pa_context_set_state_callback(c->context, WakeLoop, c->loop);
  if (pa_context_connect(c->context, NULL, PA_CONTEXT_NOAUTOSPAWN, NULL) < 0) {
    std::string why = pa_strerror(pa_context_errno(c->context));
    Disconnect(c);
    return "cannot connect to the server: " + why;
  }
  pa_threaded_mainloop_lock(c->loop);
  pa_threaded_mainloop_start(c->loop);
  pa_context_state_t state;
  while ((state = pa_context_get_state(c->context)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state))
    pa_threaded_mainloop_wait(c->loop);
  pa_threaded_mainloop_unlock(c->loop);
  if (state != PA_CONTEXT_READY) {
    std::string why = pa_strerror(pa_context_errno(c->context));
    Disconnect(c);
    return "the server refused the connection: " + why;
  }
  return "";
}

// Waits (the loop locked) until the stream is ready; "" or why not.
static std::string WaitReady(Connection* c, pa_stream* stream)
{
  pa_stream_state_t state;
  while ((state = pa_stream_get_state(stream)) != PA_STREAM_READY && PA_STREAM_IS_GOOD(state))
    pa_threaded_mainloop_wait(c->loop);
  if (state != PA_STREAM_READY)
    return std::string("the stream did not start: ") + pa_strerror(pa_context_errno(c->context));
  return "";
}

// ---------------------------------------------------------------- the server

static pid_t       server_pid = 0;
static std::string server_dir;

std::string PulseServerStart(void)
{
  namespace fs = std::filesystem;
  char pattern[] = "/tmp/nimbora-pulse-XXXXXX";
  if (mkdtemp(pattern) == NULL)
    return "cannot make a folder for the server";
  server_dir = pattern;
  std::string conf = server_dir + "/server.pa";
  std::string socket = server_dir + "/native";
  FILE* file = fopen(conf.c_str(), "w");
  if (file == NULL)
    return "cannot write " + conf;
  fprintf(file,
          "load-module module-native-protocol-unix socket=%s auth-anonymous=1\n"
          "load-module module-null-sink sink_name=nimbora_null rate=44100\n"
          "set-default-sink nimbora_null\n", socket.c_str());
  fclose(file);

  // The server keeps its state and runtime files in the folder, whoever runs it.
  setenv("HOME", server_dir.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", server_dir.c_str(), 1);
  setenv("XDG_CONFIG_HOME", server_dir.c_str(), 1);
  std::string log = server_dir + "/server.log";
  // A server left behind by a run that crashed ends by itself 10 s after its last client.
  const char* argv[] = {"pulseaudio", "-n", "-F", conf.c_str(), "--daemonize=no", "--exit-idle-time=10",
                        "--use-pid-file=no", "--system=no", "--log-target=stderr", NULL};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int failed = posix_spawnp(&server_pid, "pulseaudio", &actions, NULL, (char* const*)argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    server_pid = 0;
    return std::string("cannot start pulseaudio: ") + strerror(failed);
  }
  std::string address = "unix:" + socket;
  setenv("PULSE_SERVER", address.c_str(), 1);

  double start = MonotonicSeconds();
  while (MonotonicSeconds() - start < kAnswerSeconds) {
    int status;
    if (waitpid(server_pid, &status, WNOHANG) == server_pid) {
      server_pid = 0;
      return "pulseaudio ended at once (see " + log + ")";
    }
    if (fs::exists(socket)) {
      Connection c;
      if (Connect(&c, "nimbora-probe").empty()) {
        Disconnect(&c);
        return "";
      }
    }
    Sleep(0.05);
  }
  PulseServerStop();
  return "pulseaudio did not answer within 10 s";
}

void PulseServerStop(void)
{
  if (server_pid > 0) {
    kill(server_pid, SIGTERM);
    int status;
    waitpid(server_pid, &status, 0);
    server_pid = 0;
  }
  if (!server_dir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(server_dir, ignored);
    server_dir.clear();
  }
  unsetenv("PULSE_SERVER");
}

// ---------------------------------------------------------------- the click track

std::vector<short> ClickSamples(const ClickTrack& track)
{
  size_t frames = (size_t)(track.Seconds() * track.rate);
  std::vector<short> samples(frames * 2, 0);
  int pulse = (int)(kPulseSeconds * track.rate);
  for (int k = 0; k < track.count; k++) {
    size_t at = (size_t)(track.Click(k) * track.rate + 0.5);
    for (int i = 0; i < pulse && at + i < frames; i++)
      samples[(at + i) * 2] = samples[(at + i) * 2 + 1] = kPulseLevel;
  }
  return samples;
}

static void Put32(FILE* file, uint32_t v) { fwrite(&v, 4, 1, file); }   // little-endian machine
static void Put16(FILE* file, uint16_t v) { fwrite(&v, 2, 1, file); }

bool WriteClickWav(const ClickTrack& track, const std::string& path)
{
  std::vector<short> samples = ClickSamples(track);
  FILE* file = fopen(path.c_str(), "wb");
  if (file == NULL)
    return false;
  uint32_t bytes = (uint32_t)(samples.size() * 2);
  fwrite("RIFF", 1, 4, file);
  Put32(file, 36 + bytes);
  fwrite("WAVEfmt ", 1, 8, file);
  Put32(file, 16);
  Put16(file, 1);                          // PCM
  Put16(file, 2);
  Put32(file, (uint32_t)track.rate);
  Put32(file, (uint32_t)track.rate * 4);
  Put16(file, 4);
  Put16(file, 16);
  fwrite("data", 1, 4, file);
  Put32(file, bytes);
  fwrite(samples.data(), 2, samples.size(), file);
  return fclose(file) == 0;
}

// ---------------------------------------------------------------- onsets

// Finds click onsets in a run of frames, frame by frame, across calls.
struct OnsetFinder {
  int                 quiet_needed = 0;
  int                 quiet = 0;
  uint64_t            frames = 0;           // frames seen so far
  std::vector<uint64_t> onsets;             // frame index of each onset

  void Feed(const short* stereo, size_t count)
  {
    for (size_t i = 0; i < count; i++, frames++) {
      if (abs(stereo[i * 2]) >= kOnsetLevel) {
        if (quiet >= quiet_needed)
          onsets.push_back(frames);
        quiet = 0;
      } else {
        quiet++;
      }
    }
  }
};

// ---------------------------------------------------------------- dating a stream

static const double kTightSeconds   = 0.0002;   // a reading taken within this is trusted
static const double kLocalSeconds   = 0.25;     // readings this near a frame date it

// One reading of a stream's timing: its stream time then, and when its frame 0 was heard.
struct Dating {
  double stream;   // s
  double origin;   // MonotonicSeconds
};
static const double kTransportLimit = 0.001;    // and only on timing figures that came this fast

// When frame 0 of the stream was (or will be) heard, by the server's timing of it now:
// its stream time is the time of the frame heard (or recorded) now. 0 when the reading
// cannot be trusted: taken while this thread was held up, on figures that took long to
// come (a loaded machine), or outside [from, to) s of stream time.
static bool StreamOrigin(pa_stream* stream, double from, double to, Dating* dating)
{
  pa_usec_t usec;
  double before = MonotonicSeconds();
  int ok = pa_stream_get_time(stream, &usec) == 0;
  double after = MonotonicSeconds();
  const pa_timing_info* timing = pa_stream_get_timing_info(stream);
  if (!ok || timing == NULL || after - before > kTightSeconds || timing->transport_usec * 1e-6 > kTransportLimit)
    return false;
  double seconds = usec * 1e-6;
  if (seconds <= from || seconds >= to)
    return false;
  dating->stream = seconds;
  dating->origin = 0.5 * (before + after) - seconds;
  return true;
}

// Where frame 0 was heard as seen around stream time `at`: the median of the readings
// within kLocalSeconds of it (a stream that ran dry for a moment is late from there on),
// or of all of them where none is that near.
static double OriginAround(const std::vector<Dating>& datings, double at)
{
  std::vector<double> near, all;
  for (const Dating& d : datings) {
    all.push_back(d.origin);
    if (fabs(d.stream - at) < kLocalSeconds)
      near.push_back(d.origin);
  }
  return SpreadOf(near.empty() ? all : near).median;
}

// ---------------------------------------------------------------- the recorder

static Connection           monitor;
static pa_stream*           record = NULL;
static OnsetFinder          record_onsets;
static std::vector<Dating>  record_datings;
static int                  record_rate = 0;

static void OnRecord(pa_stream* stream, size_t, void*)
{
  const void* data;
  size_t bytes;
  while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0) {
    if (bytes == 0)
      break;
    if (data)
      record_onsets.Feed((const short*)data, bytes / 4);
    else
      record_onsets.frames += bytes / 4;   // a hole: frames all the same
    pa_stream_drop(stream);
  }
  // The stream time is the time at which the frame recorded now is heard: the monitor
  // dates what the sink renders by the sink's own latency. Frame k of the stream is
  // heard k / rate after frame 0. (Dating by arrival instead would read the sink's
  // render time, a few ms early.)
  Dating dating;
  if (StreamOrigin(stream, kSettleSeconds, 1e9, &dating))
    record_datings.push_back(dating);
}

std::string MonitorStart(int rate)
{
  record_onsets = OnsetFinder();
  record_onsets.quiet_needed = (int)(kQuietSeconds * rate);
  record_datings.clear();
  record_rate = rate;
  std::string why = Connect(&monitor, "nimbora-monitor");
  if (!why.empty())
    return why;
  pa_sample_spec format = {PA_SAMPLE_S16LE, (uint32_t)rate, 2};
  pa_threaded_mainloop_lock(monitor.loop);
  record = pa_stream_new(monitor.context, "monitor", &format, NULL);
  pa_stream_set_state_callback(record, WakeStream, monitor.loop);
  pa_stream_set_read_callback(record, OnRecord, NULL);
  int flags = PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE;
  if (pa_stream_connect_record(record, "@DEFAULT_MONITOR@", NULL, (pa_stream_flags_t)flags) < 0)
    why = std::string("cannot record the monitor: ") + pa_strerror(pa_context_errno(monitor.context));
  else
    why = WaitReady(&monitor, record);
  pa_threaded_mainloop_unlock(monitor.loop);
  return why;
}

std::vector<double> MonitorStop(std::string* why)
{
  std::vector<double> heard;
  pa_threaded_mainloop_lock(monitor.loop);
  if (record) {
    pa_stream_disconnect(record);
    pa_stream_unref(record);
    record = NULL;
  }
  pa_threaded_mainloop_unlock(monitor.loop);
  Disconnect(&monitor);
  if (record_datings.empty()) {
    *why = "the monitor's timing was never known";
    return heard;
  }
  for (uint64_t onset : record_onsets.onsets) {
    double at = (double)onset / record_rate;
    heard.push_back(OriginAround(record_datings, at) + at);
  }
  why->clear();
  return heard;
}

// ---------------------------------------------------------------- the player of our own

static std::vector<short> own_samples;
static size_t             own_written = 0;   // samples

static void OnWritable(pa_stream* stream, size_t bytes, void*)
{
  size_t left = (own_samples.size() - own_written) * 2;
  if (bytes > left)
    bytes = left;
  if (bytes > 0) {
    pa_stream_write(stream, own_samples.data() + own_written, bytes, NULL, 0, PA_SEEK_RELATIVE);
    own_written += bytes / 2;
  }
}

std::string PlayOwnClicks(const ClickTrack& track, std::vector<double>* heard)
{
  own_samples = ClickSamples(track);
  own_written = 0;
  Connection c;
  std::string why = Connect(&c, "nimbora-own-player");
  if (!why.empty())
    return why;
  pa_sample_spec format = {PA_SAMPLE_S16LE, (uint32_t)track.rate, 2};
  pa_threaded_mainloop_lock(c.loop);
  pa_stream* play = pa_stream_new(c.context, "own clicks", &format, NULL);
  pa_stream_set_state_callback(play, WakeStream, c.loop);
  pa_stream_set_write_callback(play, OnWritable, NULL);
  // Buffered as SDL's PulseAudio backend buffers: one 1024-frame buffer of latency in all.
  pa_buffer_attr attr;
  attr.maxlength = (uint32_t)-1;
  attr.tlength = 1024 * 4;
  attr.prebuf = (uint32_t)-1;
  attr.minreq = (uint32_t)-1;
  attr.fragsize = (uint32_t)-1;
  int flags = PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY;
  if (pa_stream_connect_playback(play, NULL, &attr, (pa_stream_flags_t)flags, NULL, NULL) < 0)
    why = std::string("cannot play: ") + pa_strerror(pa_context_errno(c.context));
  else
    why = WaitReady(&c, play);
  pa_threaded_mainloop_unlock(c.loop);

  // The stream time is the time of the frame being heard now. It stands still while the
  // stream starts (for a second or two after its first write, on a null sink): only its
  // time from the first click on counts.
  std::vector<Dating> datings;
  double start = MonotonicSeconds();
  while (why.empty() && MonotonicSeconds() - start < track.Seconds() + kAnswerSeconds) {
    Sleep(0.005);
    pa_threaded_mainloop_lock(c.loop);
    pa_operation* update = pa_stream_update_timing_info(play, NULL, NULL);   // fresh figures, often
    if (update)
      pa_operation_unref(update);
    // Only while the stream plays: once its data runs out its time stands still.
    double last = track.Click(track.count - 1) + 0.1;
    Dating dating;
    if (StreamOrigin(play, track.first - 0.1, last, &dating))
      datings.push_back(dating);
    pa_usec_t usec = 0;
    bool done = pa_stream_get_time(play, &usec) == 0 && usec * 1e-6 >= last;
    pa_threaded_mainloop_unlock(c.loop);
    if (done)
      break;
  }
  pa_threaded_mainloop_lock(c.loop);
  pa_stream_disconnect(play);
  pa_stream_unref(play);
  pa_threaded_mainloop_unlock(c.loop);
  Disconnect(&c);
  if (!why.empty())
    return why;
  if (datings.empty())
    return "the own stream's timing was never known";
  heard->clear();
  for (int k = 0; k < track.count; k++)
    heard->push_back(OriginAround(datings, track.Click(k)) + track.Click(k));
  return "";
}

// ---------------------------------------------------------------- figures

static double Quantile(const std::vector<double>& sorted, double q)
{
  double at = q * (double)(sorted.size() - 1);
  size_t low = (size_t)at;
  size_t high = std::min(low + 1, sorted.size() - 1);
  return sorted[low] + (sorted[high] - sorted[low]) * (at - (double)low);
}

Spread SpreadOf(std::vector<double> values)
{
  std::sort(values.begin(), values.end());
  return Spread{Quantile(values, 0.5), Quantile(values, 0.1), Quantile(values, 0.9)};
}

std::vector<double> ClickErrors(const std::vector<double>& expected, const std::vector<double>& recorded,
                                double spacing)
{
  std::vector<double> errors;
  for (double e : expected) {
    double best = spacing;
    for (double r : recorded)
      if (fabs(r - e) < fabs(best))
        best = r - e;
    if (fabs(best) < spacing / 2)
      errors.push_back(best);
  }
  return errors;
}
