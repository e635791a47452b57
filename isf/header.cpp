// The header of an ISF file into a description: pure (no file, no GL). The JSON is read
// by nlohmann-json after a scan that bounds its size and nesting, so no header can make
// the parser recurse deep or allocate much. Keys are matched without regard to case
// (files carry "persistent" as well as "PERSISTENT").
//
// Where the format is silent, these choices (each makes public files draw what their
// authors saw, or refuses what no author could have meant):
// - Booleans may be JSON booleans, numbers (non-zero is true) or strings ("true",
//   "false", "yes", "no", "1", "0", any case). Numbers may be numbers, booleans or
//   numeric strings; a value that is not finite (1e400, "NaN") is refused.
// - float without MIN / MAX: 0..1; with one of them only, the other is one unit away;
//   MIN above MAX: swapped. Without DEFAULT: the middle of the range. A DEFAULT outside
//   the range is kept as written (the shader gets what the author wrote).
// - long: MIN / MAX default to the smallest and largest of VALUES (else 0..1); without
//   DEFAULT, the first of VALUES (else MIN). Missing LABELS read as the numbers.
// - point2D without DEFAULT: the middle of MIN..MAX when both are given, else (0, 0).
//   color without DEFAULT: opaque black; three components get alpha 1.
// - A single-object PASSES is one pass; an empty one is one pass to the output.
// - Two passes drawing one TARGET, or a TARGET / IMPORTED named like an input or like
//   each other: refused (the shader could not tell them apart).
// - PERSISTENT_BUFFERS (version 1): a list of names, or an object whose keys are the
//   names and whose values may carry WIDTH / HEIGHT / FLOAT for that buffer; names no
//   pass draws are ignored.
// - IMPORTED: an object of NAME: {"PATH": ...} (or NAME: "path"), or an array of
//   {"NAME": ..., "PATH": ...}.
#include "isf/isf_local.h"

#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

using json = nlohmann::ordered_json;   // keys in the file's order (IMPORTED as an object)

int IsfFail(char* why, size_t why_size, const char* format, ...)
{
  if (why && why_size > 0) {
    va_list args;
    va_start(args, format);
    vsnprintf(why, why_size, format, args);
    va_end(args);
  }
  return 0;
}

// The names the host declares itself.
static const char* const kHostNames[] = {
  "PASSINDEX", "RENDERSIZE", "TIME", "TIMEDELTA", "FRAMEINDEX", "DATE",
  "IMG_NORM_PIXEL", "IMG_PIXEL", "IMG_THIS_NORM_PIXEL", "IMG_THIS_PIXEL", "IMG_SIZE",
  "main",
};

// Words GLSL 1.20 keeps for itself (keywords and reserved words, the types included):
// a file naming an input or buffer so could only fail in the host's own declarations.
// ("highp", "mediump" and "lowp" the host defines away.)
static const char* const kGlslWords[] = {
  "attribute", "const", "uniform", "varying", "centroid", "break", "continue", "do", "for",
  "while", "if", "else", "in", "out", "inout", "float", "int", "void", "bool", "true",
  "false", "invariant", "discard", "return", "struct", "mat2", "mat3", "mat4", "mat2x2",
  "mat2x3", "mat2x4", "mat3x2", "mat3x3", "mat3x4", "mat4x2", "mat4x3", "mat4x4", "vec2",
  "vec3", "vec4", "ivec2", "ivec3", "ivec4", "bvec2", "bvec3", "bvec4", "sampler1D",
  "sampler2D", "sampler3D", "samplerCube", "sampler1DShadow", "sampler2DShadow", "asm",
  "class", "union", "enum", "typedef", "template", "this", "packed", "goto", "switch",
  "default", "inline", "noinline", "volatile", "public", "static", "extern", "external",
  "interface", "long", "short", "double", "half", "fixed", "unsigned", "lowp", "mediump",
  "highp", "precision", "input", "output", "hvec2", "hvec3", "hvec4", "dvec2", "dvec3",
  "dvec4", "fvec2", "fvec3", "fvec4", "sampler2DRect", "sampler3DRect",
  "sampler2DRectShadow", "sizeof", "cast", "namespace", "using",
};

int IsfNameAllowed(const char* name)
{
  if (!(isalpha((unsigned char)name[0]) || name[0] == '_'))
    return 0;
  for (const char* p = name; *p; p++)
    if (!(isalnum((unsigned char)*p) || *p == '_'))
      return 0;
  if (!strncmp(name, "gl_", 3) || !strncmp(name, "isf_", 4) || !strncmp(name, "vv_", 3) ||
      strstr(name, "__"))
    return 0;
  for (const char* host : kHostNames)
    if (!strcmp(name, host))
      return 0;
  for (const char* word : kGlslWords)
    if (!strcmp(name, word))
      return 0;
  return 1;
}

static_assert(ISF_MAX_LABEL == ISF_MAX_NAME, "a label starts as a copy of the name");

static const char* const kTypeNames[ISF_NUM_TYPES] = {
  "event", "bool", "long", "float", "point2D", "color", "image", "audio", "audioFFT",
};
static const int kComponents[ISF_NUM_TYPES] = {1, 1, 1, 1, 2, 4, 0, 0, 0};

// ---------------------------------------------------------------- JSON helpers

// The value of key in object o, matched without regard to case; NULL when absent.
static const json* Find(const json& o, const char* key)
{
  if (!o.is_object())
    return NULL;
  for (auto it = o.begin(); it != o.end(); ++it)
    if (!strcasecmp(it.key().c_str(), key))
      return &it.value();
  return NULL;
}

// Copies a string value (cut to size); non-strings leave dst as it is.
static void CopyString(char* dst, size_t size, const json* v)
{
  if (v && v->is_string())
    snprintf(dst, size, "%s", v->get_ref<const std::string&>().c_str());
}

// A number from a number, a boolean or a numeric string. 1 read; 0 not a finite number.
static int ToNumber(const json& v, double* out)
{
  if (v.is_boolean()) {
    *out = v.get<bool>() ? 1.0 : 0.0;
    return 1;
  }
  if (v.is_number()) {
    *out = v.get<double>();
    return isfinite(*out);
  }
  if (v.is_string()) {
    const char* s = v.get_ref<const std::string&>().c_str();
    char* end = NULL;
    errno = 0;
    *out = strtod(s, &end);
    while (end && isspace((unsigned char)*end))
      end++;
    return end != s && end && *end == '\0' && errno == 0 && isfinite(*out);
  }
  return 0;
}

// A boolean from a boolean, a number or a word. 1 read; 0 not one of those.
static int ToBool(const json& v, int* out)
{
  if (v.is_boolean()) {
    *out = v.get<bool>();
    return 1;
  }
  if (v.is_number()) {
    double d = v.get<double>();
    if (isnan(d))
      return 0;
    *out = d != 0.0;
    return 1;
  }
  if (v.is_string()) {
    const char* s = v.get_ref<const std::string&>().c_str();
    static const char* const kTrue[] = {"true", "yes", "1"};
    static const char* const kFalse[] = {"false", "no", "0", ""};
    for (const char* t : kTrue)
      if (!strcasecmp(s, t)) { *out = 1; return 1; }
    for (const char* f : kFalse)
      if (!strcasecmp(s, f)) { *out = 0; return 1; }
  }
  return 0;
}

// Reads up to n components of a value (a number, or an array of them) into c; returns
// how many were read, or -1 when one is not a finite number.
static int ToComponents(const json& v, float* c, int n)
{
  double d;
  if (!v.is_array()) {
    if (!ToNumber(v, &d))
      return -1;
    c[0] = (float)d;
    return 1;
  }
  int k = 0;
  for (const json& e : v) {
    if (k == n)
      break;
    if (!ToNumber(e, &d))
      return -1;
    c[k++] = (float)d;
  }
  return k;
}

// ---------------------------------------------------------------- the header's place

// Finds the header comment: after a byte-order mark, white space and // comments, the
// first /* ... */. 1 found (its JSON text in [*begin, *end), the code after it); 0 refused.
static int FindHeader(const char* text, size_t bytes, size_t* begin, size_t* end, char* why,
                      size_t why_size)
{
  size_t i = 0;
  if (bytes >= 3 && !memcmp(text, "\xEF\xBB\xBF", 3))
    i = 3;
  for (;;) {
    while (i < bytes && isspace((unsigned char)text[i]))
      i++;
    if (i + 1 < bytes && text[i] == '/' && text[i + 1] == '/') {
      while (i < bytes && text[i] != '\n')
        i++;
      continue;
    }
    break;
  }
  if (!(i + 1 < bytes && text[i] == '/' && text[i + 1] == '*'))
    return IsfFail(why, why_size, "the file does not start with a /* {JSON} */ header");
  size_t j = i + 2;
  while (j + 1 < bytes && !(text[j] == '*' && text[j + 1] == '/'))
    j++;
  if (j + 1 >= bytes)
    return IsfFail(why, why_size, "the header comment is not closed");
  if (j - (i + 2) > ISF_MAX_HEADER_BYTES)
    return IsfFail(why, why_size, "the header is longer than %d bytes", ISF_MAX_HEADER_BYTES);
  *begin = i + 2;
  *end = j;
  return 1;
}

// The nesting of arrays and objects, counted outside strings; stops past ISF_MAX_DEPTH.
static int Nesting(const char* s, size_t n)
{
  int depth = 0, deepest = 0, in_string = 0;
  for (size_t i = 0; i < n; i++) {
    char c = s[i];
    if (in_string) {
      if (c == '\\')
        i++;
      else if (c == '"')
        in_string = 0;
    } else if (c == '"') {
      in_string = 1;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest && (deepest = depth) > ISF_MAX_DEPTH)
        break;
    } else if (c == ']' || c == '}') {
      depth--;
    }
  }
  return deepest;
}

// Line and column (from 1) of byte offset in text.
static void LineColumn(const char* text, size_t offset, int* line, int* column)
{
  *line = 1;
  size_t start = 0;
  for (size_t i = 0; i < offset; i++)
    if (text[i] == '\n') {
      (*line)++;
      start = i + 1;
    }
  *column = (int)(offset - start) + 1;
}

// nlohmann's message without its own prefix and position, printable.
static void ParserMessage(const char* what, char* out, size_t size)
{
  const char* p = strstr(what, ", column ");
  p = p ? strstr(p, ": ") : NULL;
  p = p ? p + 2 : what;
  size_t k = 0;
  for (; *p && k + 1 < size && k < 160; p++)
    out[k++] = isprint((unsigned char)*p) ? *p : '?';
  out[k] = '\0';
}

// ---------------------------------------------------------------- inputs

static int ReadInput(const json& in, int index, IsfInput* out, char* why, size_t why_size)
{
  memset(out, 0, sizeof *out);
  if (!in.is_object())
    return IsfFail(why, why_size, "input %d is not a JSON object", index + 1);
  const json* name = Find(in, "NAME");
  if (!name || !name->is_string())
    return IsfFail(why, why_size, "input %d has no NAME", index + 1);
  const std::string& n = name->get_ref<const std::string&>();
  if (n.size() >= ISF_MAX_NAME)
    return IsfFail(why, why_size, "input %d: the NAME is longer than %d bytes", index + 1,
                   ISF_MAX_NAME - 1);
  snprintf(out->name, sizeof out->name, "%s", n.c_str());
  if (!IsfNameAllowed(out->name))
    return IsfFail(why, why_size, "input \"%s\": the NAME is not a name a shader may declare",
                   out->name);
  memcpy(out->label, out->name, sizeof out->label);   // both ISF_MAX_NAME bytes
  CopyString(out->label, sizeof out->label, Find(in, "LABEL"));

  const json* type = Find(in, "TYPE");
  if (!type || !type->is_string())
    return IsfFail(why, why_size, "input \"%s\" has no TYPE", out->name);
  out->type = -1;
  for (int t = 0; t < ISF_NUM_TYPES; t++)
    if (!strcasecmp(type->get_ref<const std::string&>().c_str(), kTypeNames[t]))
      out->type = t;
  if (out->type < 0) {
    char shown[32];
    snprintf(shown, sizeof shown, "%s", type->get_ref<const std::string&>().c_str());
    return IsfFail(why, why_size, "input \"%s\": unknown type \"%s\"", out->name, shown);
  }

  // Images take no values; audio takes MAX as its column count.
  if (out->type >= ISF_IMAGE) {
    const json* max = Find(in, "MAX");
    double d;
    if (out->type != ISF_IMAGE && max && !max->is_null()) {
      if (!ToNumber(*max, &d) || d < 1 || d > ISF_MAX_AUDIO_COLUMNS)
        return IsfFail(why, why_size, "input \"%s\": MAX is not a column count 1..%d",
                       out->name, ISF_MAX_AUDIO_COLUMNS);
      out->audio_columns = (int)d;
    }
    return 1;
  }

  int n_comp = kComponents[out->type];
  float* slot[4] = {out->def, out->min, out->max, out->identity};
  int* has[4] = {NULL, &out->has_min, &out->has_max, &out->has_identity};
  static const char* const kKeys[4] = {"DEFAULT", "MIN", "MAX", "IDENTITY"};
  int has_default = 0;
  for (int k = 0; k < 4; k++) {
    const json* v = Find(in, kKeys[k]);
    if (!v || v->is_null() || out->type == ISF_EVENT)
      continue;
    if (out->type == ISF_BOOL) {
      int b;
      if (!ToBool(*v, &b))
        return IsfFail(why, why_size, "input \"%s\": %s is not a boolean", out->name, kKeys[k]);
      slot[k][0] = (float)b;
    } else {
      int got = ToComponents(*v, slot[k], n_comp);
      if (got < 0)
        return IsfFail(why, why_size, "input \"%s\": %s is not a number", out->name, kKeys[k]);
      if (out->type == ISF_COLOR && got < 4)
        slot[k][3] = 1.0f;   // RGB: opaque
    }
    if (has[k])
      *has[k] = 1;
    else
      has_default = 1;
  }

  if (out->type == ISF_LONG) {
    const json* values = Find(in, "VALUES");
    const json* labels = Find(in, "LABELS");
    if (values && values->is_array()) {
      if (values->size() > ISF_MAX_MENU)
        return IsfFail(why, why_size, "input \"%s\": VALUES has more than %d entries",
                       out->name, ISF_MAX_MENU);
      for (const json& v : *values) {
        double d;
        if (!ToNumber(v, &d) || fabs(d) > 2147483647.0)
          return IsfFail(why, why_size, "input \"%s\": a VALUES entry is not a number", out->name);
        int k = out->menu_count++;
        out->menu_values[k] = (int)d;
        snprintf(out->menu_labels[k], ISF_MAX_LABEL, "%d", out->menu_values[k]);
        if (labels && labels->is_array() && k < (int)labels->size())
          CopyString(out->menu_labels[k], ISF_MAX_LABEL, &(*labels)[k]);
      }
    }
    for (int k = 0; k < 4; k++)   // integers, within int
      slot[k][0] = (float)(int)fmax(-2147483520.0, fmin(2147483520.0, slot[k][0]));
    if (out->menu_count > 0) {
      int lo = out->menu_values[0], hi = lo;
      for (int k = 1; k < out->menu_count; k++) {
        lo = out->menu_values[k] < lo ? out->menu_values[k] : lo;
        hi = out->menu_values[k] > hi ? out->menu_values[k] : hi;
      }
      if (!out->has_min) out->min[0] = (float)lo;
      if (!out->has_max) out->max[0] = (float)hi;
      if (!has_default) out->def[0] = (float)out->menu_values[0];
    }
  }

  if (out->type == ISF_FLOAT || out->type == ISF_LONG) {
    if (!out->has_min && !out->has_max) {
      if (out->menu_count == 0) {
        out->min[0] = 0.0f;
        out->max[0] = 1.0f;
      }
    } else if (!out->has_max) {
      out->max[0] = out->min[0] + 1.0f;
    } else if (!out->has_min) {
      out->min[0] = out->max[0] - 1.0f;
    }
    if (out->min[0] > out->max[0]) {
      float t = out->min[0];
      out->min[0] = out->max[0];
      out->max[0] = t;
    }
    if (!has_default)
      out->def[0] = out->type == ISF_FLOAT ? (out->min[0] + out->max[0]) / 2.0f
                    : out->menu_count ? out->def[0] : out->min[0];
  } else if (out->type == ISF_POINT2D && !has_default && out->has_min && out->has_max) {
    for (int c = 0; c < 2; c++)
      out->def[c] = (out->min[c] + out->max[c]) / 2.0f;
  } else if (out->type == ISF_COLOR && !has_default) {
    out->def[3] = 1.0f;
  }
  if (!out->has_identity)
    memcpy(out->identity, out->def, sizeof out->def);
  return 1;
}

// ---------------------------------------------------------------- passes and images

static int ReadPass(const json& p, int index, IsfPass* out, char* why, size_t why_size)
{
  memset(out, 0, sizeof *out);
  snprintf(out->width, sizeof out->width, "$WIDTH");
  snprintf(out->height, sizeof out->height, "$HEIGHT");
  if (!p.is_object())
    return IsfFail(why, why_size, "pass %d is not a JSON object", index + 1);
  const json* target = Find(p, "TARGET");
  if (target && target->is_string()) {
    const std::string& t = target->get_ref<const std::string&>();
    if (t.size() >= ISF_MAX_NAME)
      return IsfFail(why, why_size, "pass %d: the TARGET is longer than %d bytes", index + 1,
                     ISF_MAX_NAME - 1);
    snprintf(out->target, sizeof out->target, "%s", t.c_str());
    if (out->target[0] && !IsfNameAllowed(out->target))
      return IsfFail(why, why_size, "pass %d: TARGET \"%s\" is not a name a shader may declare",
                     index + 1, out->target);
  }
  static const char* const kFlags[2] = {"PERSISTENT", "FLOAT"};
  int* flag[2] = {&out->persistent, &out->is_float};
  for (int k = 0; k < 2; k++) {
    const json* v = Find(p, kFlags[k]);
    if (v && !v->is_null() && !ToBool(*v, flag[k]))
      return IsfFail(why, why_size, "pass %d: %s is not a boolean", index + 1, kFlags[k]);
  }
  static const char* const kSides[2] = {"WIDTH", "HEIGHT"};
  char* side[2] = {out->width, out->height};
  for (int k = 0; k < 2; k++) {
    const json* v = Find(p, kSides[k]);
    if (!v || v->is_null())
      continue;
    if (v->is_number()) {
      double d = v->get<double>();
      if (!isfinite(d))
        return IsfFail(why, why_size, "pass %d: %s is not a finite number", index + 1, kSides[k]);
      snprintf(side[k], ISF_MAX_EXPR, "%.17g", d);
    } else if (v->is_string()) {
      const std::string& s = v->get_ref<const std::string&>();
      if (s.size() >= ISF_MAX_EXPR)
        return IsfFail(why, why_size, "pass %d: %s is longer than %d bytes", index + 1,
                       kSides[k], ISF_MAX_EXPR - 1);
      if (s.find_first_not_of(" \t") != std::string::npos)
        snprintf(side[k], ISF_MAX_EXPR, "%s", s.c_str());
    } else {
      return IsfFail(why, why_size, "pass %d: %s is neither a number nor an expression",
                     index + 1, kSides[k]);
    }
  }
  return 1;
}

static int ReadImported(const char* name, const json& v, const char* dir, IsfImported* out,
                        char* why, size_t why_size)
{
  memset(out, 0, sizeof *out);
  if (strlen(name) >= ISF_MAX_NAME)
    return IsfFail(why, why_size, "imported image: a NAME is longer than %d bytes", ISF_MAX_NAME - 1);
  snprintf(out->name, sizeof out->name, "%s", name);
  if (!IsfNameAllowed(out->name))
    return IsfFail(why, why_size, "imported image \"%s\": not a name a shader may declare", out->name);
  const json* path = v.is_string() ? &v : Find(v, "PATH");
  if (!path || !path->is_string() || path->get_ref<const std::string&>().empty())
    return IsfFail(why, why_size, "imported image \"%s\" has no PATH", out->name);
  const std::string& p = path->get_ref<const std::string&>();
  if (p.size() >= ISF_MAX_PATH || p.find('\0') != std::string::npos)
    return IsfFail(why, why_size, "imported image \"%s\": the PATH is not a usable path", out->name);
  snprintf(out->path, sizeof out->path, "%s", p.c_str());
  int n = p[0] == '/' || !dir[0]
              ? snprintf(out->resolved, sizeof out->resolved, "%s", p.c_str())
              : snprintf(out->resolved, sizeof out->resolved, "%s/%s", dir, p.c_str());
  if (n < 0 || (size_t)n >= sizeof out->resolved)
    return IsfFail(why, why_size, "imported image \"%s\": the path is longer than %d bytes",
                   out->name, ISF_MAX_PATH - 1);
  return 1;
}

static int ReadImportedList(const json& imported, const char* dir, IsfDesc* d, char* why,
                            size_t why_size)
{
  if (imported.is_null())
    return 1;
  if (!imported.is_object() && !imported.is_array())
    return IsfFail(why, why_size, "IMPORTED is neither an object nor an array");
  if (imported.size() > ISF_MAX_IMPORTED)
    return IsfFail(why, why_size, "IMPORTED: more than %d images", ISF_MAX_IMPORTED);
  if (imported.is_object()) {
    for (auto it = imported.begin(); it != imported.end(); ++it)
      if (!ReadImported(it.key().c_str(), it.value(), dir, &d->imported[d->imported_count++], why,
                        why_size))
        return 0;
  } else {
    for (const json& e : imported) {
      const json* name = Find(e, "NAME");
      if (!name || !name->is_string())
        return IsfFail(why, why_size, "imported image %d has no NAME", d->imported_count + 1);
      if (!ReadImported(name->get_ref<const std::string&>().c_str(), e, dir,
                        &d->imported[d->imported_count++], why, why_size))
        return 0;
    }
  }
  return 1;
}

// Version 1: PERSISTENT_BUFFERS names the persistent targets (list or object).
static void ApplyPersistentBuffers(const json& list, IsfDesc* d)
{
  for (int p = 0; p < d->pass_count; p++) {
    IsfPass* pass = &d->passes[p];
    const json* entry = NULL;
    if (!pass->target[0])
      continue;
    if (list.is_array()) {
      for (const json& e : list)
        if (e.is_string() && e.get_ref<const std::string&>() == pass->target)
          entry = &e;
    } else if (list.is_object()) {
      entry = Find(list, pass->target);
    } else if (list.is_string() && list.get_ref<const std::string&>() == pass->target) {
      entry = &list;
    }
    if (!entry)
      continue;
    pass->persistent = 1;
    if (!entry->is_object())
      continue;
    const json* v;
    int b;
    if ((v = Find(*entry, "FLOAT")) && ToBool(*v, &b))
      pass->is_float = pass->is_float || b;
    if ((v = Find(*entry, "WIDTH")) && v->is_string() && !strcmp(pass->width, "$WIDTH"))
      snprintf(pass->width, ISF_MAX_EXPR, "%s", v->get_ref<const std::string&>().c_str());
    if ((v = Find(*entry, "HEIGHT")) && v->is_string() && !strcmp(pass->height, "$HEIGHT"))
      snprintf(pass->height, ISF_MAX_EXPR, "%s", v->get_ref<const std::string&>().c_str());
  }
}

// Every input, target and imported image has a name of its own; 1 when they do.
static int NamesDistinct(const IsfDesc* d, char* why, size_t why_size)
{
  static const char* const kWhat[3] = {"an input", "a pass's TARGET", "an imported image"};
  const char* names[ISF_MAX_INPUTS + ISF_MAX_PASSES + ISF_MAX_IMPORTED];
  int kind[ISF_MAX_INPUTS + ISF_MAX_PASSES + ISF_MAX_IMPORTED];
  int n = 0;
  for (int i = 0; i < d->input_count; i++, n++) {
    names[n] = d->inputs[i].name;
    kind[n] = 0;
  }
  for (int p = 0; p < d->pass_count; p++)
    if (d->passes[p].target[0]) {
      names[n] = d->passes[p].target;
      kind[n++] = 1;
    }
  for (int i = 0; i < d->imported_count; i++, n++) {
    names[n] = d->imported[i].name;
    kind[n] = 2;
  }
  for (int a = 0; a < n; a++)
    for (int b = 0; b < a; b++) {
      if (strcmp(names[a], names[b]))
        continue;
      if (kind[a] == 1 && kind[b] == 1)
        return IsfFail(why, why_size, "\"%s\" is the TARGET of two passes", names[a]);
      return IsfFail(why, why_size, "\"%s\" is both %s and %s", names[a], kWhat[kind[b]],
                     kWhat[kind[a]]);
    }
  return 1;
}

// ---------------------------------------------------------------- the header

int IsfParseHeader(const char* text, size_t bytes, const char* dir, IsfDesc* d, char* why,
                   size_t why_size)
{
  memset(d, 0, sizeof *d);
  size_t begin = 0, end = 0;
  if (!FindHeader(text, bytes, &begin, &end, why, why_size))
    return 0;
  if (Nesting(text + begin, end - begin) > ISF_MAX_DEPTH)
    return IsfFail(why, why_size, "the header nests deeper than %d levels", ISF_MAX_DEPTH);
  d->code_offset = end + 2;
  int column;
  LineColumn(text, d->code_offset, &d->code_line, &column);

  json h;
  try {
    h = json::parse(text + begin, text + end, nullptr, true, true);
  } catch (const json::parse_error& e) {
    int line;
    size_t at = begin + (e.byte > 0 ? e.byte - 1 : 0);
    LineColumn(text, at < end ? at : end, &line, &column);
    char message[200];
    ParserMessage(e.what(), message, sizeof message);
    return IsfFail(why, why_size, "the header is not JSON: line %d, column %d: %s", line, column,
                   message);
  } catch (const json::exception& e) {   // a number past a double's range
    const char* what = strchr(e.what(), ']');
    return IsfFail(why, why_size, "the header is not JSON: %.160s", what ? what + 2 : e.what());
  }
  if (!h.is_object())
    return IsfFail(why, why_size, "the header is not a JSON object");

  d->version = 1;
  const json* v = Find(h, "ISFVSN");
  double version;
  if (v && !v->is_null()) {
    if (!ToNumber(*v, &version) && !(v->is_string() && sscanf(v->get_ref<const std::string&>().c_str(), "%lf", &version) == 1))
      return IsfFail(why, why_size, "ISFVSN is not a version number");
    d->version = version >= 2 && version < 100 ? (int)version : version >= 100 ? 99 : 1;
  }
  CopyString(d->description, sizeof d->description, Find(h, "DESCRIPTION"));
  CopyString(d->credit, sizeof d->credit, Find(h, "CREDIT"));

  const json* inputs = Find(h, "INPUTS");
  if (inputs && !inputs->is_null()) {
    if (!inputs->is_array())
      return IsfFail(why, why_size, "INPUTS is not an array");
    if (inputs->size() > ISF_MAX_INPUTS)
      return IsfFail(why, why_size, "INPUTS: more than %d inputs", ISF_MAX_INPUTS);
    for (const json& in : *inputs) {
      if (!ReadInput(in, d->input_count, &d->inputs[d->input_count], why, why_size))
        return 0;
      d->input_count++;
    }
  }

  const json* passes = Find(h, "PASSES");
  if (passes && passes->is_object()) {
    if (!ReadPass(*passes, 0, &d->passes[0], why, why_size))
      return 0;
    d->pass_count = 1;
  } else if (passes && passes->is_array()) {
    if (passes->size() > ISF_MAX_PASSES)
      return IsfFail(why, why_size, "PASSES: more than %d passes", ISF_MAX_PASSES);
    for (const json& p : *passes) {
      if (!ReadPass(p, d->pass_count, &d->passes[d->pass_count], why, why_size))
        return 0;
      d->pass_count++;
    }
  } else if (passes && !passes->is_null()) {
    return IsfFail(why, why_size, "PASSES is not an array");
  }
  if (d->pass_count == 0) {
    ReadPass(json::object(), 0, &d->passes[0], why, why_size);
    d->pass_count = 1;
  }
  const json* persistent = Find(h, "PERSISTENT_BUFFERS");
  if (persistent)
    ApplyPersistentBuffers(*persistent, d);

  const json* imported = Find(h, "IMPORTED");
  if (imported && !ReadImportedList(*imported, dir ? dir : "", d, why, why_size))
    return 0;

  int samplers = d->imported_count;
  for (int i = 0; i < d->input_count; i++)
    samplers += d->inputs[i].type >= ISF_IMAGE;
  for (int p = 0; p < d->pass_count; p++)
    samplers += d->passes[p].target[0] != '\0';
  if (samplers > ISF_MAX_IMAGES)
    return IsfFail(why, why_size, "more than %d images (inputs, buffers and imported images)",
                   ISF_MAX_IMAGES);
  return NamesDistinct(d, why, why_size);
}

int IsfCheckImported(const IsfDesc* desc, char* why, size_t why_size)
{
  for (int i = 0; i < desc->imported_count; i++) {
    const IsfImported* im = &desc->imported[i];
    struct stat st;
    if (stat(im->resolved, &st) != 0)
      return IsfFail(why, why_size, "imported image \"%s\": %s: %s", im->name, im->resolved,
                     strerror(errno));
    if (!S_ISREG(st.st_mode))
      return IsfFail(why, why_size, "imported image \"%s\": %s: not a regular file", im->name,
                     im->resolved);
  }
  return 1;
}

void IsfDefaultValues(const IsfDesc* desc, IsfValue* values)
{
  for (int i = 0; i < desc->input_count; i++) {
    const IsfInput* in = &desc->inputs[i];
    memset(&values[i], 0, sizeof values[i]);
    memcpy(values[i].f, in->def, sizeof in->def);
    values[i].i = in->type == ISF_EVENT ? 0 : (int)in->def[0];
  }
}
