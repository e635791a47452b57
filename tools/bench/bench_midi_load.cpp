// Loading speed and memory of the MIDI event timeline.
//
// Writes a MIDI file of one million events (ten tracks of 100 000: note-ons and
// note-offs, controllers, pitch wheel, running status, texts), then loads it with
// LoadMIDIEventList, the dump of every event included, with standard output sent to
// /dev/null, and prints events per second. A pass of the reader alone over the same
// file shows what the dump adds. Resident memory (VmRSS) is printed after loading a
// small file and after loading the million events: only the rows the file fills may
// become resident, not the whole table.
//
// Usage: bench_midi_load [small.mid]   (default: tests/fixtures/sync/all_events.mid)
#include "sync/sync.h"
#include "engine/clock.h"
#include "midi/midifile.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>

static const int kTracks = 10;
static const int kEventsPerTrack = MAX_TRACK_EVENTS;   // name and end of track included
static const int kRepeats = 3;

static long ResidentKB(void)
{
  FILE* f = fopen("/proc/self/status", "r");
  char line[256];
  long kb = -1;
  while (f != NULL && fgets(line, sizeof(line), f) != NULL)
    if (sscanf(line, "VmRSS: %ld kB", &kb) == 1)
      break;
  if (f != NULL)
    fclose(f);
  return kb;
}

static void BigEndian(std::string* out, unsigned value, int bytes)
{
  for (int i = bytes - 1; i >= 0; i--)
    *out += (char)((value >> (8 * i)) & 0xFF);
}

// One track of exactly kEventsPerTrack events.
static std::string MakeTrack(int track)
{
  std::string body;
  char name[16];
  int length = snprintf(name, sizeof(name), "track%02d", track);
  body += std::string("\x00\xff\x03", 3) + (char)length + name;
  int made = 1;
  unsigned char channel = (unsigned char)(track & 15);
  while (made < kEventsPerTrack - 1) {
    int step = made % 50;
    if (step == 0 && made + 1 < kEventsPerTrack - 1) {
      body += std::string("\x00\xff\x01\x05", 4) + "verse";      // a text
    } else if (step < 30) {
      // note-on with its status, then its note-off in running status (velocity 0)
      body += (char)0x10;
      body += (char)(0x90 | channel);
      body += (char)(36 + made % 48);
      body += (char)100;
      if (++made >= kEventsPerTrack - 1)
        break;
      body += (char)0x10;
      body += (char)(36 + (made - 1) % 48);
      body += (char)0;
    } else if (step < 45) {
      body += (char)0x08;
      body += (char)(0xB0 | channel);
      body += (char)(made % 128);
      body += (char)(made % 100);
    } else {
      body += (char)0x08;
      body += (char)(0xE0 | channel);
      body += (char)(made % 128);
      body += (char)(made % 97);
    }
    made++;
  }
  body += std::string("\x00\xff\x2f\x00", 4);
  std::string chunk = "MTrk";
  BigEndian(&chunk, (unsigned)body.size(), 4);
  return chunk + body;
}

static int ReaderOnly(const char* path)
{
  MIDI_FILE* file = midiFileOpen(path);
  if (file == NULL)
    return -1;
  MIDI_MSG msg;
  memset(&msg, 0, sizeof(msg));
  midiReadInitMessage(&msg);
  int events = 0;
  for (int t = 0; t < midiReadGetNumTracks(file); t++)
    while (midiReadGetNextMessage(file, t, &msg))
      events++;
  midiReadFreeMessage(&msg);
  midiFileClose(file);
  return events;
}

int main(int argc, char** argv)
{
  const char* small = argc > 1 ? argv[1] : "tests/fixtures/sync/all_events.mid";

  // Results go to the real standard output; the engine's output goes to /dev/null.
  FILE* report = fdopen(dup(1), "w");
  if (report == NULL || freopen("/dev/null", "w", stdout) == NULL) {
    fprintf(stderr, "bench_midi_load: cannot redirect standard output\n");
    return 1;
  }

  std::string file = "MThd";
  BigEndian(&file, 6, 4);
  BigEndian(&file, 1, 2);
  BigEndian(&file, kTracks, 2);
  BigEndian(&file, 384, 2);
  for (int t = 0; t < kTracks; t++)
    file += MakeTrack(t);
  char big[] = "/tmp/nimbora_bench_midi_XXXXXX";
  int fd = mkstemp(big);
  if (fd < 0 || write(fd, file.data(), file.size()) != (ssize_t)file.size()) {
    fprintf(stderr, "bench_midi_load: cannot write %s\n", big);
    return 1;
  }
  close(fd);

  long rss_start = ResidentKB();
  LoadMIDIEventList(small);
  long rss_small = ResidentKB();
  int small_tracks = timeline_trackcount;

  double best_load = 1e30;
  for (int r = 0; r < kRepeats; r++) {
    double t0 = MonotonicSeconds();
    LoadMIDIEventList(big);
    fflush(stdout);
    double t = MonotonicSeconds() - t0;
    if (t < best_load)
      best_load = t;
  }
  long rss_big = ResidentKB();
  long loaded = 0;
  for (int t = 0; t < timeline_trackcount; t++)
    loaded += timeline_tracklength[t];

  double best_read = 1e30;
  int read_events = 0;
  for (int r = 0; r < kRepeats; r++) {
    double t0 = MonotonicSeconds();
    read_events = ReaderOnly(big);
    double t = MonotonicSeconds() - t0;
    if (t < best_read)
      best_read = t;
  }
  unlink(big);

  fprintf(report, "file: %d tracks, %ld events, %zu bytes\n", kTracks, loaded, file.size());
  fprintf(report, "LoadMIDIEventList (dump to /dev/null): %.3f s, %.0f events/s (best of %d)\n",
          best_load, loaded / best_load, kRepeats);
  fprintf(report, "reader alone: %.3f s, %.0f events/s (%d events)\n",
          best_read, read_events / best_read, read_events);
  fprintf(report, "VmRSS at start: %ld kB\n", rss_start);
  fprintf(report, "VmRSS after loading %s (%d tracks): %ld kB\n", small, small_tracks, rss_small);
  fprintf(report, "VmRSS after loading %ld events: %ld kB (timeline records: %zu bytes each, "
          "whole table %zu MB)\n", loaded, rss_big, sizeof(MIDI_MSG),
          sizeof(MIDI_MSG) * MAX_TRACKS * MAX_TRACK_EVENTS >> 20);
  fclose(report);
  return 0;
}
