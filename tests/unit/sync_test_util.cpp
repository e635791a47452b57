// Helpers shared by the MIDI sync tests.
#include "sync_test_util.h"

#include "sync/sync.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// Every track, name and mapping entry is zeroed and both counts set to zero; slot 0 of both scene
// arrays gets -1 and every other slot gets 0.
void ResetSyncTables(void)
{
  memset(timeline_trackname, 0, sizeof(timeline_trackname));
  memset(timeline_tracklength, 0, sizeof(timeline_tracklength));
  memset(timeline_trackindex, 0, sizeof(timeline_trackindex));
  timeline_trackcount = 0;
  memset(mapping_paramnum, 0, sizeof(mapping_paramnum));
  memset(mapping_trackname, 0, sizeof(mapping_trackname));
  memset(mapping_type, 0, sizeof(mapping_type));
  memset(mapping_tracknum, 0, sizeof(mapping_tracknum));
  mapping_count = 0;
  for (int i = 0; i < NUM_SLOTS; i++) {
    scene_shader_params[i] = i == 0 ? -1 : 0;
    scene_shader_param_type[i] = i == 0 ? -1 : 0;
  }
}

// Paths of every scratch file made in this process, deleted together by RemoveScratchFiles at
// exit.
static std::vector<std::string> scratch_files;

static void RemoveScratchFiles(void)
{
  for (const std::string& path : scratch_files)
    unlink(path.c_str());
}

std::string WriteScratchFile(const std::string& bytes)
{
  char path[] = "/tmp/nimbora_sync_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) {
    ADD_FAILURE() << "cannot make a scratch file";
    return "";
  }
  // The exit hook is registered only when the first path is recorded, so it runs once however many
  // files are made.
  if (scratch_files.empty())
    atexit(RemoveScratchFiles);
  scratch_files.push_back(path);
  size_t done = 0;
  // write may write fewer bytes than asked, so the loop carries on from where it stopped; an error
  // or a zero-byte write ends it quietly, leaving a shorter file.
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0)
      break;
    done += (size_t)n;
  }
  close(fd);
  return path;
}

std::string CaptureOutput(void (*fn)(const char*), const char* arg)
{
  // Flushing first keeps output already buffered out of the captured text.
  fflush(stdout);
  testing::internal::CaptureStdout();
  fn(arg);
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

std::string SourcePath(const std::string& relative)
{
  // The environment variable, when set, takes precedence over the compile-time NIMBORA_SOURCE_DIR.
  const char* root = getenv("NIMBORA_SOURCE_DIR");
  return std::string(root != NULL ? root : NIMBORA_SOURCE_DIR) + "/" + relative;
}

std::string ReadWholeFile(const std::string& path)
{
  std::string bytes;
  FILE* f = fopen(path.c_str(), "rb");
  // A file that cannot be opened gives an empty string, just like an empty file.
  if (f == NULL)
    return bytes;
  char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
    bytes.append(chunk, n);
  fclose(f);
  return bytes;
}

static std::string BigEndian(unsigned value, int bytes)
{
  std::string out;
  // The most significant byte comes first: BigEndian(384, 2) gives 0x01 0x80.
  for (int i = bytes - 1; i >= 0; i--)
    out += (char)((value >> (8 * i)) & 0xFF);
  return out;
}

std::string VarLen(unsigned value)
{
  // The low seven bits go last and each higher group is put in front with bit 7 set; 200 gives
  // 0x81 0x48, and 0 gives a single 0x00.
  std::string out(1, (char)(value & 0x7F));
  while (value >>= 7)
    out.insert(out.begin(), (char)(0x80 | (value & 0x7F)));
  return out;
}

std::string MidiFile(const std::vector<std::string>& tracks)
{
  // The header is a 6-byte chunk holding format 1, the track count (cut to 16 bits) and 384 ticks
  // per quarter note.
  std::string file = "MThd" + BigEndian(6, 4) + BigEndian(1, 2) +
                     BigEndian((unsigned)tracks.size(), 2) + BigEndian(384, 2);
  for (const std::string& events : tracks)
    file += "MTrk" + BigEndian((unsigned)events.size(), 4) + events;
  return file;
}
