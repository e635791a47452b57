// nimbora-sync: shows an author what the show's MIDI sync will do, computed by the
// engine's own code: the MIDI reader and timeline loader, the event dump, the mapping
// parser (one line at a time through ParseMappingLine), the parameter driver, the
// scene playlist and the soundtrack's analysis.
//   dump   the event dump, exactly as the engine prints it at start-up
//   check  the tracks with the names the timeline keeps, and the fate of every line
//          of a mapping file; exit status 1 when a line makes no entry or a track is
//          cut short
//   plot   a PNG of the 16 slots over music time, as the driver moves them when the
//          music clock is stepped at a fixed rate, with the playlist's scenes, and a
//          lane for each sync track the shaders name (and, asked, the soundtrack's
//          level and onsets)
//   tracks the sync tracks the shaders name (sync_ uniforms) and their keys
//   onsets the onsets of an MP3, as the engine's analysis finds them, written as a
//          Standard MIDI File to map or merge like any other track
// The files of this folder: see sync_tool.h.
#include "sync_tool.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char kUsage[] =
  "usage: nimbora-sync dump FILE.mid\n"
  "       nimbora-sync check FILE.mid MAPPING.txt\n"
  "       nimbora-sync plot FILE.mid MAPPING.txt OUT.png [--step MS] [--audio]\n"
  "       nimbora-sync tracks [FILE.mid]\n"
  "       nimbora-sync onsets FILE.mp3 OUT.mid [--bands]\n"
  "       nimbora-sync --help\n";

static const char kHelp[] =
  "\n"
  "Shows what the show's MIDI sync does, computed by the engine's own code.\n"
  "\n"
  "  dump   prints the event dump of FILE.mid exactly as the engine prints it at\n"
  "         start-up.\n"
  "  check  lists the tracks of FILE.mid with their names as the engine keeps them\n"
  "         (at most 8 characters), then each line of MAPPING.txt with its fate: the\n"
  "         track and slot it drives and as what kind, or why it makes no entry.\n"
  "         Warnings mark lines that map, but likely not as meant (\"Param\", a\n"
  "         trailing blank, a kind the track has no events for, ...); a track the\n"
  "         file cuts short is a warning too.\n"
  "  plot   draws the 16 slots over music time into OUT.png, as the engine's\n"
  "         parameter driver moves them when the logic step runs every MS ms of music\n"
  "         time (default 10): triggers as ticks, parameters as steps, one lane per\n"
  "         slot, the playlist's scene boundaries and a time axis; below them a lane\n"
  "         for each sync track (see tracks), its value over the same time. The\n"
  "         playlist is data/playlist.txt when there is one (scene files by their\n"
  "         names; a file the show would refuse is refused), else the show's own.\n"
  "         With --audio, two lanes more: the level of the soundtrack\n"
  "         data/music/main_theme.mp3 (the highest in each column) and a tick where\n"
  "         it has an onset, as the engine's analysis finds them.\n"
  "  tracks lists the tracks that the shaders in data/shaders/ drive (each\n"
  "         `uniform float sync_<name>;` is driven by the track <name>), with the keys\n"
  "         of data/sync/sync_<name>.track; rows at the tempo of FILE.mid (120 BPM\n"
  "         without one), 8 rows per beat. Exit status 1 when a track file is refused.\n"
  "  onsets analyses FILE.mp3 as the engine analyses its soundtrack for the shaders\n"
  "         and writes its onsets to OUT.mid (a Standard MIDI File, format 1): a\n"
  "         tempo track, then a track \"onsets\" with a note-on (drum note 36,\n"
  "         channel 10, velocity by strength) at each onset; with --bands, three\n"
  "         tracks \"on_bass\" (20-250 Hz, note 36), \"on_mid\" (250-2000 Hz, 38)\n"
  "         and \"on_treb\" (2-16 kHz, 42) instead. Ticks per quarter note and tempo\n"
  "         are those of data/music/music.mid when it exists, else 384 and 465408 us\n"
  "         (the engine's 1.212 ms tick, at which the show reads every score). Map\n"
  "         the tracks or merge them like any other.\n"
  "\n"
  "Exit status: 0 done (check: every line makes an entry); 1 check: some line makes\n"
  "no entry, or FILE.mid is cut short; 2 bad usage, or a file that cannot be read or\n"
  "written.\n";

static int Usage(void)
{
  fputs(kUsage, stderr);
  fputs("Try 'nimbora-sync --help'.\n", stderr);
  return kExitFailed;
}

// ---------------------------------------------------------------- main

int main(int argc, char** argv)
{
  std::vector<const char*> args;
  int step = kStepMs;
  bool step_given = false, audio = false, bands = false;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      fputs(kUsage, stdout);
      fputs(kHelp, stdout);
      return kExitDone;
    }
    if (strcmp(argv[i], "--step") == 0) {
      char* end = NULL;
      long ms = i + 1 < argc ? strtol(argv[i + 1], &end, 10) : 0;
      if (end == NULL || *end != '\0' || end == argv[i + 1] || ms < 1 || ms > 1000) {
        fprintf(stderr, "nimbora-sync: --step takes whole ms from 1 to 1000\n");
        return Usage();
      }
      step = (int)ms;
      step_given = true;
      i++;
      continue;
    }
    if (strcmp(argv[i], "--audio") == 0) {   // plot
      audio = true;
      continue;
    }
    if (strcmp(argv[i], "--bands") == 0) {   // onsets
      bands = true;
      continue;
    }
    if (argv[i][0] == '-' && argv[i][1] != '\0') {
      fprintf(stderr, "nimbora-sync: unknown option \"%s\"\n", argv[i]);
      return Usage();
    }
    args.push_back(argv[i]);
  }
  if (args.empty())
    return Usage();

  std::string command = args[0];
  size_t operands = args.size() - 1;
  const bool plain = !step_given && !audio && !bands;   // no option at all
  if (command == "dump" && operands == 1 && plain)
    return Dump(args[1]);
  if (command == "check" && operands == 2 && plain)
    return Check(args[1], args[2]);
  if (command == "plot" && operands == 3 && !bands)
    return Plot(args[1], args[2], args[3], step, audio);
  if (command == "tracks" && operands <= 1 && plain)
    return Tracks(operands == 1 ? args[1] : NULL);
  if (command == "onsets" && operands == 2 && !step_given && !audio)
    return Onsets(args[1], args[2], bands);

  if (command != "dump" && command != "check" && command != "plot" && command != "tracks" &&
      command != "onsets")
    fprintf(stderr, "nimbora-sync: unknown command \"%s\"\n", command.c_str());
  else
    fprintf(stderr, "nimbora-sync: wrong arguments for %s\n", command.c_str());
  return Usage();
}
