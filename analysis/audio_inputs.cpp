// The soundtrack's analysis as shader inputs. After a program links, its active
// uniforms named as audio inputs (analysis.h) are listed once; right after a pass makes
// such a program current, SetAudioInputs binds the four textures on units 4 to 7 and
// sets the floats, all at millis. The analysis runs on a worker thread, started by the
// first program that reads an input; the main thread takes it over when it is done.
//
// Cost model: a program without audio inputs costs one compare per pass and no GL call
// (the show's own programs have none, so the show neither starts the worker nor makes
// an extra call, and its log is unchanged). With them, the values are computed and the
// textures that programs read are uploaded once per music time (the first such pass of
// a frame); each pass binds its textures, and each program gets its floats once per
// music time; sampler units are set once, when the program is registered. The active
// texture unit is put back; the units written, 4 to 7, are none that a pass binds or
// enables, and nothing binds the spare units past them that wrong samplers are put on.
#include "analysis/analysis_local.h"
#include "analysis/analysis.h"
#include "engine/engine.h"

#include <stdio.h>
#include <string.h>

#include <thread>

static const char   kInputPrefix[] = "audio_";
static const GLsizei kUniformNameSize = 256;
static const GLint   kMaxAsideUnits = 32;     // units one wrongly declared sampler array may take

// The inputs in uniform order: the four textures first (index = texture = unit - 4).
enum { NUM_AUDIO_TEXTURES = 4, NUM_AUDIO_INPUTS = 9 };
static const struct {
  const char* name;
  GLenum      type;        // GL_SAMPLER_2D, GL_SAMPLER_1D or GL_FLOAT
  const char* type_name;
} kInputs[NUM_AUDIO_INPUTS] = {
  {"audio_spectrum", GL_SAMPLER_2D, "sampler2D"},
  {"audio_fft", GL_SAMPLER_1D, "sampler1D"},
  {"audio_fft_smooth", GL_SAMPLER_1D, "sampler1D"},
  {"audio_fft_integrated", GL_SAMPLER_1D, "sampler1D"},
  {"audio_level", GL_FLOAT, "float"},
  {"audio_bass", GL_FLOAT, "float"},
  {"audio_mid", GL_FLOAT, "float"},
  {"audio_treble", GL_FLOAT, "float"},
  {"audio_onset", GL_FLOAT, "float"},
};

// ---------------------------------------------------------------- the worker
// Written by the main thread only, except where said.
static struct {
  std::thread       thread;
  std::atomic<bool> cancel{false};
  std::atomic<bool> done{false};       // the worker's last write: result and report are its
  bool              running = false;   // a thread to join
  AudioAnalysis*    result = NULL;     // written by the worker
  AudioAnalysisReport report;          // written by the worker
  char              path[MAX_AUDIO_PATH];
} worker;

static AudioAnalysis* current = NULL;   // the analysis in use; only the main thread touches it
static unsigned       generation = 0;   // counts the analyses taken over (and failures)
static bool           started = false;  // StartAudioAnalysis has run

static void RunWorker(void)
{
  worker.result = AnalyseAudioFile(worker.path, &worker.report, &worker.cancel);
  worker.done.store(true, std::memory_order_release);
}

// Stops a running worker and throws its result away.
static void CancelWorker(void)
{
  if (!worker.running)
    return;
  worker.cancel.store(true);
  worker.thread.join();
  worker.running = false;
  AudioAnalysisFree(worker.result);
  worker.result = NULL;
}

// At exit, a worker still running is stopped before the process goes.
static struct WorkerAtExit {
  ~WorkerAtExit()
  {
    CancelWorker();
    AudioAnalysisFree(current);
    current = NULL;
  }
} worker_at_exit;

// Takes over the worker's analysis once it is done, with its log lines.
static void TakeOverFinished(void)
{
  if (!worker.running || !worker.done.load(std::memory_order_acquire))
    return;
  if (worker.thread.joinable())
    worker.thread.join();
  worker.running = false;
  const AudioAnalysisReport* r = &worker.report;
  AudioAnalysisFree(current);
  current = worker.result;
  worker.result = NULL;
  generation++;
  if (current == NULL) {
    printf("--- NIMBORA ENGINE: StartAudioAnalysis(\"%s\") failed: %s: the audio inputs read zero\n", r->path,
           r->why);
    fflush(stdout);
    return;
  }
  if (r->cut)
    printf("\tStartAudioAnalysis() - %s stops decoding at %.2f s of %.2f s (%s): the analysis covers what "
           "decoded\n", r->path, r->seconds, r->stated_seconds, r->why);
  printf("--- NIMBORA ENGINE: StartAudioAnalysis(\"%s\") ready: %.2f s of audio in %.2f s (%.0fx real time; "
         "%.2f s of CPU), %d onsets, tables %.1f MB\n", r->path, r->seconds, r->wall_seconds,
         r->wall_seconds > 0.0 ? r->seconds / r->wall_seconds : 0.0, r->cpu_seconds, r->onsets[AUDIO_BAND_ALL],
         r->table_bytes / 1e6);
  fflush(stdout);
}

void StartAudioAnalysis(const char* path)
{
  CancelWorker();
  printf("--- NIMBORA ENGINE: StartAudioAnalysis(\"%s\")\n", path);
  snprintf(worker.path, sizeof worker.path, "%s", path);
  worker.cancel.store(false);
  worker.done.store(false);
  worker.result = NULL;
  worker.thread = std::thread(RunWorker);
  worker.running = true;
  started = true;
}

void RestartAudioAnalysis(const char* path)
{
  if (started)
    StartAudioAnalysis(path);
}

int WaitForAudioAnalysis(void)
{
  if (worker.running) {
    worker.thread.join();   // done is set by then
    TakeOverFinished();
  }
  return current != NULL;
}

int AudioAnalysisStarted(void)
{
  return started;
}

int AudioAnalysisPending(void)
{
  return worker.running;
}

// ---------------------------------------------------------------- the inputs at millis
static AudioFrame inputs;                 // the inputs at frame_ms from analysis frame_generation
static float      frame_ms = 0.0f;
static unsigned   frame_generation = 0;
static bool       frame_valid = false;    // inputs holds something (zeros count)
static bool       uploaded = false;       // the textures hold the inputs
static unsigned   inputs_stamp = 0;       // counts the times the inputs were computed

static void RefreshFrame(void)
{
  if (frame_valid && frame_ms == millis && frame_generation == generation)
    return;
  AudioFrameAt(current, millis, &inputs);
  frame_ms = millis;
  frame_generation = generation;
  frame_valid = true;
  uploaded = false;
  inputs_stamp++;
}

// ---------------------------------------------------------------- GL: textures
static GLuint textures[NUM_AUDIO_TEXTURES];
static bool   float_textures = false;   // the context has one-channel float textures

static GLenum TextureTarget(int index)
{
  return index == 0 ? GL_TEXTURE_2D : GL_TEXTURE_1D;
}

static bool TextureRead(int index);

// Puts the inputs into the textures that some program reads (all of them when
// everything is asked, at their making); the active unit is the caller's to put back.
static void Upload(bool everything)
{
  const float* rows[NUM_AUDIO_TEXTURES] = {NULL, inputs.fft, inputs.fft_smooth, inputs.fft_integrated};
  for (int i = 0; i < NUM_AUDIO_TEXTURES; i++) {
    if (!everything && !TextureRead(i))
      continue;
    glActiveTexture(GL_TEXTURE0 + AUDIO_FIRST_UNIT + i);
    glBindTexture(TextureTarget(i), textures[i]);
    if (i == 0)
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, AUDIO_SPECTRUM_BINS, 2, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                      inputs.spectrum);
    else if (float_textures)
      glTexSubImage1D(GL_TEXTURE_1D, 0, 0, AUDIO_FFT_BINS, GL_RED, GL_FLOAT, rows[i]);
  }
  uploaded = true;
}

// The four textures, made once with the first program that reads an input.
static void MakeTextures(void)
{
  if (textures[0] != 0)
    return;
  float_textures = GLEW_VERSION_3_0 || (GLEW_ARB_texture_float && GLEW_ARB_texture_rg);
  GLint unit = GL_TEXTURE0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
  glGenTextures(NUM_AUDIO_TEXTURES, textures);
  for (int i = 0; i < NUM_AUDIO_TEXTURES; i++) {
    GLenum target = TextureTarget(i);
    glActiveTexture(GL_TEXTURE0 + AUDIO_FIRST_UNIT + i);
    glBindTexture(target, textures[i]);
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (i == 0)
      glTexImage2D(target, 0, GL_LUMINANCE8, AUDIO_SPECTRUM_BINS, 2, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, NULL);
    else if (float_textures)
      glTexImage1D(target, 0, GL_R32F, AUDIO_FFT_BINS, 0, GL_RED, GL_FLOAT, NULL);
    if (GLEW_KHR_debug)
      glObjectLabel(GL_TEXTURE, textures[i], -1, kInputs[i].name);
  }
  RefreshFrame();
  Upload(true);
  glActiveTexture((GLenum)unit);
}

GLuint AudioInputTexture(int index)
{
  return index >= 0 && index < NUM_AUDIO_TEXTURES ? textures[index] : 0;
}

// ---------------------------------------------------------------- GL: programs
// One program that reads audio inputs. Written only by RegisterAudioInputs, but for
// set_stamp.
typedef struct {
  GLuint*  variable;                    // the program global it was found through
  GLuint   program;                     // the program name at that time
  GLint    location[NUM_AUDIO_INPUTS];  // -1: not read
  unsigned set_stamp;                   // the inputs_stamp its floats were set for; 0 never
} AudioProgram;

static AudioProgram audio_programs[MAX_AUDIO_PROGRAMS];
static int          audio_program_count = 0;

// Whether some program reads texture index (0..NUM_AUDIO_TEXTURES-1).
static bool TextureRead(int index)
{
  for (int i = 0; i < audio_program_count; i++)
    if (audio_programs[i].location[index] >= 0)
      return true;
  return false;
}

static void DropEntryOf(GLuint* variable)
{
  int kept = 0;
  for (int i = 0; i < audio_program_count; i++)
    if (audio_programs[i].variable != variable)
      audio_programs[kept++] = audio_programs[i];
  audio_program_count = kept;
}

// The input this uniform is, or -1 with why it is not (why: size bytes).
static int InputOf(const char* name, GLenum type, GLint size, char* why, size_t why_size)
{
  for (int i = 0; i < NUM_AUDIO_INPUTS; i++) {
    if (strcmp(name, kInputs[i].name) != 0)
      continue;
    if (type != kInputs[i].type || size != 1) {
      snprintf(why, why_size, "is not one %s", kInputs[i].type_name);
      return -1;
    }
    if (kInputs[i].type == GL_SAMPLER_1D && !float_textures) {
      snprintf(why, why_size, "needs float textures, which this GL lacks");
      return -1;
    }
    return i;
  }
  snprintf(why, why_size, "is no audio input");
  return -1;
}

// Whether a uniform of this type names a texture unit. A sampler left on unit 0 beside
// the pass's own texture0 of another type makes GL refuse every draw of the program.
static bool IsSampler(GLenum type)
{
  static const GLenum kSamplers[] = {
    GL_SAMPLER_1D, GL_SAMPLER_2D, GL_SAMPLER_3D, GL_SAMPLER_CUBE, GL_SAMPLER_1D_SHADOW, GL_SAMPLER_2D_SHADOW,
    GL_SAMPLER_1D_ARRAY, GL_SAMPLER_2D_ARRAY, GL_SAMPLER_1D_ARRAY_SHADOW, GL_SAMPLER_2D_ARRAY_SHADOW,
    GL_SAMPLER_CUBE_SHADOW, GL_SAMPLER_BUFFER, GL_SAMPLER_2D_RECT, GL_SAMPLER_2D_RECT_SHADOW,
    GL_SAMPLER_2D_MULTISAMPLE, GL_SAMPLER_2D_MULTISAMPLE_ARRAY, GL_SAMPLER_CUBE_MAP_ARRAY,
    GL_SAMPLER_CUBE_MAP_ARRAY_SHADOW,
    GL_INT_SAMPLER_1D, GL_INT_SAMPLER_2D, GL_INT_SAMPLER_3D, GL_INT_SAMPLER_CUBE, GL_INT_SAMPLER_1D_ARRAY,
    GL_INT_SAMPLER_2D_ARRAY, GL_INT_SAMPLER_BUFFER, GL_INT_SAMPLER_2D_RECT, GL_INT_SAMPLER_2D_MULTISAMPLE,
    GL_INT_SAMPLER_2D_MULTISAMPLE_ARRAY, GL_INT_SAMPLER_CUBE_MAP_ARRAY,
    GL_UNSIGNED_INT_SAMPLER_1D, GL_UNSIGNED_INT_SAMPLER_2D, GL_UNSIGNED_INT_SAMPLER_3D,
    GL_UNSIGNED_INT_SAMPLER_CUBE, GL_UNSIGNED_INT_SAMPLER_1D_ARRAY, GL_UNSIGNED_INT_SAMPLER_2D_ARRAY,
    GL_UNSIGNED_INT_SAMPLER_BUFFER, GL_UNSIGNED_INT_SAMPLER_2D_RECT, GL_UNSIGNED_INT_SAMPLER_2D_MULTISAMPLE,
    GL_UNSIGNED_INT_SAMPLER_2D_MULTISAMPLE_ARRAY, GL_UNSIGNED_INT_SAMPLER_CUBE_MAP_ARRAY,
  };
  for (GLenum sampler : kSamplers)
    if (type == sampler)
      return true;
  return false;
}

// Moves a sampler that is set nothing (each element of an array) to units of its own
// from *next on, where nothing is bound: it reads zero, and the pass it sits in draws
// as it would without it. Units past the GL's last stay where they are, said in the
// line. The program is current. Appends to the log line in tail.
static void SetAside(GLuint program, const char* name, GLint size, GLint* next, char* tail, size_t tail_size)
{
  GLint units = 0;
  glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &units);
  if (*next + size > units || size > kMaxAsideUnits) {
    snprintf(tail, tail_size, "; no spare texture unit is left for it");
    return;
  }
  GLint set[kMaxAsideUnits];
  const GLint count = size;
  for (GLint i = 0; i < count; i++)
    set[i] = *next + i;
  glUniform1iv(glGetUniformLocation(program, name), count, set);
  if (count == 1)
    snprintf(tail, tail_size, "; it reads zero on unit %d, where nothing is bound", *next);
  else
    snprintf(tail, tail_size, "; it reads zero on units %d to %d, where nothing is bound", *next, *next + count - 1);
  *next += count;
}

void RegisterAudioInputs(GLuint* program_variable)
{
  DropEntryOf(program_variable);
  GLuint program = *program_variable;
  if (program == 0 || !glIsProgram(program))
    return;
  GLint uniforms = 0;
  glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &uniforms);
  AudioProgram entry;
  entry.variable = program_variable;
  entry.program = program;
  int found = 0;
  char listed[512] = "";
  for (int i = 0; i < NUM_AUDIO_INPUTS; i++)
    entry.location[i] = -1;
  GLint in_use = 0, spare = AUDIO_SPARE_UNIT;
  glGetIntegerv(GL_CURRENT_PROGRAM, &in_use);
  for (GLint u = 0; u < uniforms; u++) {
    char name[kUniformNameSize];
    GLsizei length = 0;
    GLint size = 0;
    GLenum type = 0;
    glGetActiveUniform(program, (GLuint)u, sizeof name, &length, &size, &type, name);
    if (strncmp(name, kInputPrefix, sizeof kInputPrefix - 1) != 0)
      continue;
    MakeTextures();                       // knows whether float textures exist
    char why[96], tail[96] = "";
    int input = InputOf(name, type, size, why, sizeof why);
    if (input < 0) {
      if (IsSampler(type)) {
        glUseProgram(program);
        SetAside(program, name, size, &spare, tail, sizeof tail);
      }
      printf("\tRegisterAudioInputs(): %s %s: not set%s\n", name, why, tail);
      continue;
    }
    entry.location[input] = glGetUniformLocation(program, name);
    size_t used = strlen(listed);
    if (input < NUM_AUDIO_TEXTURES)
      snprintf(listed + used, sizeof listed - used, "%s%s (unit %d)", found ? ", " : "", name,
               AUDIO_FIRST_UNIT + input);
    else
      snprintf(listed + used, sizeof listed - used, "%s%s", found ? ", " : "", name);
    found++;
  }
  glUseProgram((GLuint)in_use);
  if (found == 0)
    return;
  if (audio_program_count == MAX_AUDIO_PROGRAMS) {
    printf("\tRegisterAudioInputs(): the audio program table holds %d programs: program %u gets no audio "
           "inputs\n", MAX_AUDIO_PROGRAMS, program);
    return;
  }
  // The samplers' units never change: set once, here (in the program, which keeps them).
  // Setting them per pass would cost the driver a revalidation of its texture state.
  glUseProgram(program);
  for (int i = 0; i < NUM_AUDIO_TEXTURES; i++)
    if (entry.location[i] >= 0)
      glUniform1i(entry.location[i], AUDIO_FIRST_UNIT + i);
  glUseProgram((GLuint)in_use);
  entry.set_stamp = 0;
  audio_programs[audio_program_count++] = entry;
  printf("\tRegisterAudioInputs(): program %u reads %s\n", program, listed);
  if (!started)
    StartAudioAnalysis(SOUNDTRACK_PATH);
}

void SetAudioInputs(GLuint program)
{
  if (audio_program_count == 0)
    return;
  TakeOverFinished();
  AudioProgram* entry = NULL;
  for (int i = 0; i < audio_program_count && entry == NULL; i++)
    if (audio_programs[i].program == program)
      entry = &audio_programs[i];
  if (entry == NULL)
    return;

  RefreshFrame();
  GLint unit = GL_TEXTURE0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
  if (!uploaded)
    Upload(false);
  for (int i = 0; i < NUM_AUDIO_TEXTURES; i++) {
    if (entry->location[i] < 0)
      continue;
    glActiveTexture(GL_TEXTURE0 + AUDIO_FIRST_UNIT + i);
    glBindTexture(TextureTarget(i), textures[i]);
  }
  glActiveTexture((GLenum)unit);
  // The program keeps its uniforms: a second pass with it at the same time sets none.
  if (entry->set_stamp == inputs_stamp)
    return;
  entry->set_stamp = inputs_stamp;
  const float values[NUM_AUDIO_INPUTS - NUM_AUDIO_TEXTURES] = {inputs.level, inputs.bass, inputs.mid, inputs.treble,
                                                                inputs.onset};
  for (int i = NUM_AUDIO_TEXTURES; i < NUM_AUDIO_INPUTS; i++)
    if (entry->location[i] >= 0)
      glUniform1f(entry->location[i], values[i - NUM_AUDIO_TEXTURES]);
}

int AudioInputProgramCount(void)
{
  return audio_program_count;
}

const AudioFrame* AudioFrameNow(void)
{
  TakeOverFinished();
  RefreshFrame();
  return &inputs;
}

const AudioFrame* CurrentAudioFrame(void)
{
  if (audio_program_count == 0)
    return NULL;
  TakeOverFinished();
  RefreshFrame();
  return &inputs;
}
