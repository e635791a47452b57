// Private to the ISF host's files: the refusal helper, the GLSL assembly (pure, tested
// on its own), and the scene as the GL side keeps it.
#ifndef NIMBORA_ISF_LOCAL_H
#define NIMBORA_ISF_LOCAL_H

#include "isf/isf.h"

#include <stdarg.h>

#include <string>

// Writes the reason into why (cut to why_size) and returns 0, so a refusal is one line:
// `return IsfFail(why, why_size, "input \"%s\": ...", name);`
int IsfFail(char* why, size_t why_size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// 1: name is a GLSL identifier the file may declare (not one of the host's own names,
// nor a gl_ / isf_ / vv_ name).
int IsfNameAllowed(const char* name);

// ---------------------------------------------------------------- GLSL assembly (glsl.cpp)
// What a sampler stands for.
enum { ISF_SAMPLER_INPUT = 0, ISF_SAMPLER_TARGET, ISF_SAMPLER_IMPORTED };

typedef struct {
  char name[ISF_MAX_NAME];
  int  kind;                      // ISF_SAMPLER_*
  int  index;                     // input, pass or imported index
} IsfSampler;

typedef struct {
  int         version;            // 120, 130, 150, 330, 400, ...
  std::string vertex, fragment;   // the assembled sources
  int         vertex_code_line;   // the line of each where the file's code starts
  int         fragment_code_line;
  int         sampler_count;
  IsfSampler  samplers[ISF_MAX_IMAGES];   // texture unit u holds samplers[u]
} IsfSources;

// Assembles both stages: the host's #version line, its declarations and IMG_ functions,
// then the file's code, its lines unmoved (IsfMapLog turns the driver's line numbers
// back into the file's). fs_code starts at the file's line fs_line; vs_code may be NULL (the
// pass-through vertex stage). glsl_max: the context's highest GLSL version (120, 130,
// ..., 450). With probe_pass >= 0, PASSINDEX is that constant in the fragment stage (to
// learn which samplers one pass reads). 1 assembled; 0 refused (why, naming the file's
// line for a bad IMG_ call or a version the context lacks).
int IsfAssemble(const IsfDesc* desc, const char* fs_code, int fs_line, const char* vs_code,
                int glsl_max, int probe_pass, IsfSources* out, char* why, size_t why_size);

// The lowest GLSL version the code needs (120 when it needs nothing newer), and the first
// word that makes it need that version into *because (NULL when 120).
int IsfNeededVersion(const char* code, const char** because);

// Rewrites a driver's log so that it names the file's lines: "0:LINE(COL)" at or past
// code_line (where the file's code starts in the assembled source) becomes
// "NAME:FILE_LINE(COL)", the file's code starting at its line first_line. Lines of the
// host's own declarations are left as they are.
std::string IsfMapLog(const char* log, const char* file_name, int code_line, int first_line);

#endif
