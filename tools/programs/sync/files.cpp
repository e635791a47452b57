// nimbora-sync: files and output: whether an input file can be read, and the engine's
// log kept off standard output while the engine's functions run for a command.
#include "sync_tool.h"
#include "midi/midifile.h"
#include "sync/sync.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// 1 when path is a regular file this process can read; else says why and gives 0.
int CanRead(const char* path, const char* what)
{
  int fd = open(path, O_RDONLY);
  if (fd < 0) {
    fprintf(stderr, "nimbora-sync: cannot read %s \"%s\": %s\n", what, path, strerror(errno));
    return 0;
  }
  struct stat st;
  int regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  if (!regular) {
    fprintf(stderr, "nimbora-sync: cannot read %s \"%s\": not a regular file\n", what, path);
    return 0;
  }
  return 1;
}

// 1 when the MIDI reader accepts the file; else says so and gives 0. *tracks: the
// file's track chunks.
int CanReadMidi(const char* path, int* tracks)
{
  if (!CanRead(path, "MIDI file"))
    return 0;
  MIDI_FILE* file = midiFileOpen(path);
  if (file == NULL) {
    fprintf(stderr, "nimbora-sync: \"%s\" is not a Standard MIDI File the reader accepts\n", path);
    return 0;
  }
  *tracks = midiReadGetNumTracks(file);
  midiFileClose(file);
  return 1;
}

// The engine logs to standard output; while its functions run for check and plot,
// that goes to /dev/null. Returns the saved descriptor for QuietEnd.
int QuietBegin(void)
{
  fflush(stdout);
  int saved = dup(1);
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    dup2(null, 1);
    close(null);
  }
  return saved;
}

void QuietEnd(int saved)
{
  fflush(stdout);
  if (saved >= 0) {
    dup2(saved, 1);
    close(saved);
  }
}

void LoadTimelineQuietly(const char* midiPath)
{
  int saved = QuietBegin();
  ReadMIDIEventList(midiPath, 0);
  QuietEnd(saved);
}
