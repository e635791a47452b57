// nimbora-sync: shows an author what the show's MIDI sync will do, computed by the
// engine's own code: the MIDI reader and timeline loader, the event dump, the mapping
// parser (one line at a time through ParseMappingLine), the parameter driver and the
// scene playlist.
//   dump   the event dump, exactly as the engine prints it at start-up
//   check  the tracks with the names the timeline keeps, and the fate of every line
//          of a mapping file; exit status 1 when a line makes no entry or a track is
//          cut short
//   plot   a PNG of the 16 slots over music time, as the driver moves them when the
//          music clock is stepped at a fixed rate, with the playlist's scenes, and a
//          lane for each sync track the shaders name
//   tracks the sync tracks the shaders name (sync_ uniforms) and their keys
// The files of this folder: see sync_tool.h.
#include "sync_tool.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char kUsage[] =
  "usage: nimbora-sync dump FILE.mid\n"
  "       nimbora-sync check FILE.mid MAPPING.txt\n"
  "       nimbora-sync plot FILE.mid MAPPING.txt OUT.png [--step MS]\n"
  "       nimbora-sync tracks [FILE.mid]\n"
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
  "         for each sync track (see tracks), its value over the same time.\n"
  "  tracks lists the tracks that the shaders in data/shaders/ drive (each\n"
  "         `uniform float sync_<name>;` is driven by the track <name>), with the keys\n"
  "         of data/sync/sync_<name>.track; rows at the tempo of FILE.mid (120 BPM\n"
  "         without one), 8 rows per beat. Exit status 1 when a track file is refused.\n"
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
  bool step_given = false;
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
  if (command == "dump" && operands == 1 && !step_given)
    return Dump(args[1]);
  if (command == "check" && operands == 2 && !step_given)
    return Check(args[1], args[2]);
  if (command == "plot" && operands == 3)
    return Plot(args[1], args[2], args[3], step);
  if (command == "tracks" && operands <= 1 && !step_given)
    return Tracks(operands == 1 ? args[1] : NULL);

  if (command != "dump" && command != "check" && command != "plot" && command != "tracks")
    fprintf(stderr, "nimbora-sync: unknown command \"%s\"\n", command.c_str());
  else
    fprintf(stderr, "nimbora-sync: wrong arguments for %s\n", command.c_str());
  return Usage();
}
