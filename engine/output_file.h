// Outputs replaced whole. Every program of the engine that writes a file (the onsets'
// MIDI file, the sync tracks, the plot, the capture's pictures, videos and manifests)
// writes it under a temporary name beside the file it replaces and renames it over
// that file when whole, so a reader never sees half a file. A rename replaces whatever
// stands at the name, so the name is checked first, as `install` and `sort -o` do:
//   - a new name, or a regular file: replaced;
//   - a symbolic link: followed to its regular file, which is replaced (the link stays);
//   - a folder, a device, a FIFO, a socket, a link to nothing: refused;
//   - one of the program's own inputs (the same file, through links or hard links too):
//     refused.
// Messages (why) are short reasons for the caller to put after the name it shows:
// "Is a directory" (as rename says), "it is a device or other special file", "it is a
// link to nothing (FILE)", "it is the input FILE". Nothing here prints.
#pragma once

#include <stddef.h>

static const int kOutputPathSize = 4096;   // longest path an output may have, with its NUL

// Where the output named `path` goes: `path` itself when nothing stands there or a
// regular file does, else the regular file a symbolic link at `path` leads to (through
// any number of links). 1 with `target` set (size bytes); 0 with the reason in `why`
// (why_size bytes) when it must not be replaced: not a regular file, or the same file
// as one of `inputs` (input_count paths; those that do not exist are skipped).
int OutputTarget(const char* path, const char* const* inputs, int input_count, char* target,
                 size_t size, char* why, size_t why_size);

// Puts the whole temporary file `temp` (beside OutputTarget's target) in place of the
// output `path`: checks `path` again as OutputTarget does (it may have changed while the
// temporary file was written) and renames `temp` over its target. 1 done; 0 with the
// reason in `why` (as OutputTarget, or strerror of the rename) and `temp` removed.
int ReplaceOutput(const char* temp, const char* path, const char* const* inputs, int input_count,
                  char* why, size_t why_size);
