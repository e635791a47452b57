// Fuzzes the ISF header reader with arbitrary file text, then what follows a header
// that reads: the size expressions (evaluated at two output sizes) and the GLSL
// assembly of the code after it. Nothing may crash, hang or read past the input; a
// description must stay within its tables, and a refusal must say why.
#include "isf/isf_local.h"
#include "fuzz_scratch.h"

#include <stdint.h>
#include <string.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static IsfDesc d;
  char why[ISF_MAX_REASON];
  why[0] = '\0';
  if (!IsfParseHeader((const char*)data, size, "data/scenes", &d, why, sizeof why)) {
    CHECK(why[0] != '\0');
    CHECK(memchr(why, '\0', sizeof why) != NULL);
    return 0;
  }
  CHECK(d.input_count >= 0 && d.input_count <= ISF_MAX_INPUTS);
  CHECK(d.pass_count >= 1 && d.pass_count <= ISF_MAX_PASSES);
  CHECK(d.imported_count >= 0 && d.imported_count <= ISF_MAX_IMPORTED);
  CHECK(d.code_offset <= size && d.code_line >= 1);
  for (int i = 0; i < d.input_count; i++) {
    const IsfInput& in = d.inputs[i];
    CHECK(in.type >= 0 && in.type < ISF_NUM_TYPES);
    CHECK(memchr(in.name, '\0', sizeof in.name) && IsfNameAllowed(in.name));
    CHECK(in.menu_count >= 0 && in.menu_count <= ISF_MAX_MENU);
    CHECK(in.audio_columns >= 0 && in.audio_columns <= ISF_MAX_AUDIO_COLUMNS);
  }
  for (int p = 0; p < d.pass_count; p++)
    CHECK(memchr(d.passes[p].width, '\0', ISF_MAX_EXPR) && memchr(d.passes[p].height, '\0', ISF_MAX_EXPR));

  IsfSizes* sizes = IsfCompileSizes(&d, 640, 360, 4096, why, sizeof why);
  if (sizes) {
    IsfValue values[ISF_MAX_INPUTS];
    IsfDefaultValues(&d, values);
    int got[ISF_MAX_PASSES][2];
    if (IsfEvalSizes(sizes, 3, 1, values, got, why, sizeof why))
      for (int p = 0; p < d.pass_count; p++)
        CHECK(got[p][0] >= 1 && got[p][0] <= 4096 && got[p][1] >= 1 && got[p][1] <= 4096);
    IsfFreeSizes(sizes);
  }

  std::string code((const char*)data + d.code_offset, size - d.code_offset);
  IsfSources src;
  if (IsfAssemble(&d, code.c_str(), d.code_line, code.c_str(), 450, -1, &src, why, sizeof why)) {
    CHECK(src.sampler_count <= ISF_MAX_IMAGES);
    CHECK(src.version >= 120 && src.version <= 450);
  }
  return 0;
}
