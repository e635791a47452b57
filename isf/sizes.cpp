// WIDTH / HEIGHT expressions of the passes, through muparser: compiled once at load
// (with $WIDTH, $HEIGHT and $NAME of every long, float, bool and event input bound to
// variables the host owns), evaluated every frame from those variables. muparser turns
// an expression into byte code on its first evaluation; later evaluations run that code
// and allocate nothing.
//
// Beside muparser's own functions (min, max, abs, sqrt, sin, ..., the operators and
// a ? b : c) the files use floor, ceil, pow and round; they are defined here. A result
// is floored to whole pixels; below 1 gives 1. point2D and color inputs are not
// variables (no public file sizes a buffer by one).
#include "isf/isf_local.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <muParser.h>

struct IsfSizes {
  int        pass_count;
  int        has_target[ISF_MAX_PASSES];
  int        bytes_per_pixel[ISF_MAX_PASSES];   // x2 for a persistent pair
  int        input_count;
  int        input_type[ISF_MAX_INPUTS];
  int        max_side;
  char       expr[ISF_MAX_PASSES][2][ISF_MAX_EXPR];
  double     width, height;                     // $WIDTH, $HEIGHT
  double     vars[ISF_MAX_INPUTS];              // $NAME
  mu::Parser parser[ISF_MAX_PASSES][2];
};

static double Floor(double x) { return floor(x); }
static double Ceil(double x) { return ceil(x); }
static double Round(double x) { return round(x); }
static double Pow(double x, double y) { return pow(x, y); }

static const char* const kSide[2] = {"WIDTH", "HEIGHT"};

IsfSizes* IsfCompileSizes(const IsfDesc* desc, int width, int height, int max_side, char* why,
                          size_t why_size)
{
  IsfSizes* s = new IsfSizes;
  s->pass_count = desc->pass_count;
  s->input_count = desc->input_count;
  s->max_side = max_side;
  for (int i = 0; i < desc->input_count; i++)
    s->input_type[i] = desc->inputs[i].type;
  for (int p = 0; p < desc->pass_count; p++) {
    const IsfPass* pass = &desc->passes[p];
    s->has_target[p] = pass->target[0] != '\0';
    s->bytes_per_pixel[p] = (pass->is_float ? 16 : 4) * (pass->persistent ? 2 : 1);
    snprintf(s->expr[p][0], ISF_MAX_EXPR, "%s", pass->width);
    snprintf(s->expr[p][1], ISF_MAX_EXPR, "%s", pass->height);
    for (int k = 0; k < 2; k++) {
      mu::Parser& parser = s->parser[p][k];
      try {
        parser.DefineNameChars("0123456789_$abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
        parser.DefineFun("floor", Floor);
        parser.DefineFun("ceil", Ceil);
        parser.DefineFun("round", Round);
        parser.DefineFun("pow", Pow);
        parser.DefineVar("$WIDTH", &s->width);
        parser.DefineVar("$HEIGHT", &s->height);
        for (int i = 0; i < desc->input_count; i++)
          if (desc->inputs[i].type <= ISF_FLOAT)
            parser.DefineVar(std::string("$") + desc->inputs[i].name, &s->vars[i]);
        parser.SetExpr(s->expr[p][k]);
      } catch (mu::Parser::exception_type& e) {
        IsfFail(why, why_size, "pass %d: %s \"%s\" does not evaluate: %s", p + 1, kSide[k],
                s->expr[p][k], e.GetMsg().c_str());
        delete s;
        return NULL;
      }
    }
  }
  IsfValue defaults[ISF_MAX_INPUTS];
  IsfDefaultValues(desc, defaults);
  int sizes[ISF_MAX_PASSES][2];
  if (!IsfEvalSizes(s, width, height, defaults, sizes, why, why_size)) {
    delete s;
    return NULL;
  }
  return s;
}

int IsfEvalSizes(IsfSizes* s, int width, int height, const IsfValue* values, int sizes[][2],
                 char* why, size_t why_size)
{
  s->width = width;
  s->height = height;
  for (int i = 0; i < s->input_count; i++)
    s->vars[i] = s->input_type[i] == ISF_FLOAT ? values[i].f[0] : values[i].i;
  double bytes = 0.0;
  for (int p = 0; p < s->pass_count; p++) {
    if (!s->has_target[p]) {
      sizes[p][0] = width > 0 ? width : 1;
      sizes[p][1] = height > 0 ? height : 1;
      continue;
    }
    for (int k = 0; k < 2; k++) {
      double v;
      try {
        v = s->parser[p][k].Eval();
      } catch (mu::Parser::exception_type& e) {
        return IsfFail(why, why_size, "pass %d: %s \"%s\" does not evaluate: %s", p + 1, kSide[k],
                       s->expr[p][k], e.GetMsg().c_str());
      }
      if (!isfinite(v))
        return IsfFail(why, why_size, "pass %d: %s \"%s\" is not a finite number", p + 1,
                       kSide[k], s->expr[p][k]);
      v = floor(v);
      if (s->max_side > 0 && v > s->max_side)
        return IsfFail(why, why_size, "pass %d: %s \"%s\" is %.0f, more than the largest texture (%d)",
                       p + 1, kSide[k], s->expr[p][k], v, s->max_side);
      if (v > 1e9)
        return IsfFail(why, why_size, "pass %d: %s \"%s\" is %.3g pixels", p + 1, kSide[k],
                       s->expr[p][k], v);
      sizes[p][k] = v < 1.0 ? 1 : (int)v;
    }
    bytes += (double)sizes[p][0] * sizes[p][1] * s->bytes_per_pixel[p];
    if (bytes > ISF_MAX_BUFFER_BYTES)
      return IsfFail(why, why_size, "pass %d: the buffers would take %.0f MB, more than %u MB",
                     p + 1, bytes / (1 << 20), ISF_MAX_BUFFER_BYTES >> 20);
  }
  return 1;
}

void IsfFreeSizes(IsfSizes* s)
{
  delete s;
}
