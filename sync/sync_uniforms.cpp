// Shader values driven by sync tracks. After a program links, its active float
// uniforms named "sync_<name>" are listed once; each is driven by the track <name>.
// Right after a pass makes a program current, SetSyncUniforms gives those uniforms the
// track's value at the current row.
//
// Cost model: a program without sync_ uniforms costs one compare per pass and no GL
// call (the show's own programs have none, so the show's calls are unchanged).
#include "engine/engine.h"
#include "sync/sync.h"

#include <stdio.h>
#include <string.h>

static const char kSyncPrefix[] = "sync_";
static const size_t kSyncPrefixChars = sizeof kSyncPrefix - 1;
static const GLsizei kUniformNameSize = 256;

// One driven uniform. Written only by RegisterSyncUniforms.
typedef struct {
  GLuint* variable;   // the program global it was found through
  GLuint  program;    // the program name at that time
  GLint   location;
  int     track;      // index into the sync track tables
} SyncUniform;

static SyncUniform sync_uniforms[MAX_SYNC_UNIFORMS];
static int         sync_uniform_count = 0;

// Drops the entries found through this program global: its program was replaced.
static void DropEntriesOf(GLuint* variable)
{
  int kept = 0;
  for (int i = 0; i < sync_uniform_count; i++)
    if (sync_uniforms[i].variable != variable)
      sync_uniforms[kept++] = sync_uniforms[i];
  sync_uniform_count = kept;
}

// A track seen for the first time takes its keys from its file, unless the editor
// is linked (the link asks the editor for it instead).
static void LoadNewTrack(int track, const char* uniform)
{
  if (RocketLinked()) {
    printf("\tRegisterSyncUniforms(): %s drives track \"%s\", keys from the editor\n", uniform,
           sync_track_name[track]);
    return;
  }
  char path[1024];
  SyncTrackPath(SYNC_DIR, sync_track_name[track], path, sizeof path);
  int loaded = LoadSyncTrack(SYNC_DIR, track);
  if (loaded == 1)
    printf("\tRegisterSyncUniforms(): %s drives track \"%s\", %d keys from \"%s\"\n", uniform,
           sync_track_name[track], sync_key_count[track], path);
  else
    printf("\tRegisterSyncUniforms(): %s drives track \"%s\", no keys (%s)\n", uniform,
           sync_track_name[track], loaded == 0 ? "no file" : "file refused");
}

void RegisterSyncUniforms(GLuint* program_variable)
{
  DropEntriesOf(program_variable);
  GLuint program = *program_variable;
  if (program == 0 || !glIsProgram(program))
    return;
  GLint uniforms = 0;
  glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &uniforms);
  for (GLint i = 0; i < uniforms; i++) {
    char name[kUniformNameSize];
    GLsizei length = 0;
    GLint size = 0;
    GLenum type = 0;
    glGetActiveUniform(program, (GLuint)i, sizeof name, &length, &size, &type, name);
    if (strncmp(name, kSyncPrefix, kSyncPrefixChars) != 0)
      continue;
    if (type != GL_FLOAT || size != 1) {
      printf("\tRegisterSyncUniforms(): %s is not one float: not driven\n", name);
      continue;
    }
    int known = sync_track_count;
    int track = AddSyncTrack(name + kSyncPrefixChars);
    if (track < 0)
      continue;
    if (sync_uniform_count == MAX_SYNC_UNIFORMS) {
      printf("\tRegisterSyncUniforms(): the sync uniform table holds %d uniforms: %s not driven\n",
             MAX_SYNC_UNIFORMS, name);
      continue;
    }
    SyncUniform* entry = &sync_uniforms[sync_uniform_count++];
    entry->variable = program_variable;
    entry->program = program;
    entry->location = glGetUniformLocation(program, name);
    entry->track = track;
    if (track >= known)
      LoadNewTrack(track, name);
  }
}

void SetSyncUniforms(GLuint program)
{
  if (sync_uniform_count == 0)
    return;
  double row = 0.0;
  bool have_row = false;   // computed once, for the first entry that needs it
  for (int i = 0; i < sync_uniform_count; i++) {
    if (sync_uniforms[i].program != program)
      continue;
    if (!have_row)
      row = SyncRow(millis);
    have_row = true;
    glUniform1f(sync_uniforms[i].location, SyncTrackValue(sync_uniforms[i].track, row));
  }
}

int SyncUniformCount(void)
{
  return sync_uniform_count;
}
