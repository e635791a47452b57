// Helpers shared by the MIDI sync tests: a clean slate for the sync tables, scratch
// files, captured standard output and small MIDI files built in memory.
#ifndef NIMBORA_SYNC_TEST_UTIL_H
#define NIMBORA_SYNC_TEST_UTIL_H

#include <string>
#include <vector>

// Empties the track names, lengths, cursors, the mapping table and puts the slots back
// to their start values. The timeline itself is left alone: tests write the rows they use.
void ResetSyncTables(void);

// Writes bytes to a new scratch file and returns its path (removed at process exit).
std::string WriteScratchFile(const std::string& bytes);

// Runs fn with standard output captured and returns what it printed.
std::string CaptureOutput(void (*fn)(const char*), const char* arg);

// Path of a file under the source tree.
std::string SourcePath(const std::string& relative);

std::string ReadWholeFile(const std::string& path);

// A Standard MIDI File (format 1, 384 ticks per quarter note) of the given track
// chunks, each given as its event bytes.
std::string MidiFile(const std::vector<std::string>& tracks);
std::string VarLen(unsigned value);

#endif
