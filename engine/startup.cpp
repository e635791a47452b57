// Start-up: the stages in their order and the one that belongs to no other room (the
// banner). Part of the show's script: it calls into every room, and it is where the
// rooms are connected to the seams the engine core offers them.
#include "engine/engine.h"
#include "analysis/analysis.h"
#include "isf/scene_files.h"
#include "model/model.h"
#include "scenes/scenes.h"
#include "sync/sync.h"

#include <GL/freeglut.h>
#include <stdio.h>

void PrintBanner(void)
{
  printf("--- NIMBORA ENGINE: quorvane foundation NIMBORA ENGINE 0.1 - dosing, please wait\n");
}

// What follows a program built: the sync tracks its sync_ uniforms read and the audio
// inputs it reads.
static void ProgramBuilt(GLuint* program)
{
  RegisterSyncUniforms(program);
  RegisterAudioInputs(program);
}

// What follows a seek: the MIDI slots, and the scene files' time and buffers.
static void ShowPlaced(float ms)
{
  SeekShaderParams(ms);
  SceneFilesPlaced();
}

void ConnectRooms(void)
{
  program_built_hook      = ProgramBuilt;             // a program's sync_ uniforms and audio inputs
  soundtrack_content_hook = RestartAudioAnalysis;     // a new soundtrack is analysed again (when read)
  show_placed_hook        = ShowPlaced;               // a seek places the MIDI slots and scene files too
  added_scene_memory      = SceneFileMemory;          // what a scene file keeps, for the capture
}

void ConnectFrameLoop(void)
{
  glutDisplayFunc(display);
  glutIdleFunc(logic);
}

void RunStartupStages(int first, int last, int argc, char** argv)
{
  auto runs = [&](int stage) { return stage >= first && stage <= last; };
  ConnectRooms();                                              //    the seams: before anything loads
  if (runs(STAGE_BANNER))     PrintBanner();                   // 1. who we are
  if (runs(STAGE_WINDOW)) {
    InitGraphics(argc, argv);                                  // 2. window, GL context, GLEW,
    ConnectFrameLoop();                                        //    and the frame loop's callbacks
  }
  if (runs(STAGE_PROGRAMS) && startup_stands_in)
    RequireDataFolder();                                       //    live mode stands in for files, not for data/
  if (runs(STAGE_PROGRAMS))   LoadShaderPrograms();            // 3. the eight GLSL programs
  if (runs(STAGE_IMAGES))     LoadImages();                    // 4. the twenty-eight images
  if (runs(STAGE_MODEL))      LoadModel();                     // 5. the model and its material textures
  if (runs(STAGE_SCORE))      LoadMIDIEventList(MIDI_PATH);    // 6. every MIDI event, by track, with track names
  if (runs(STAGE_MAPPING))    ParseMIDITimeline(MAPPING_PATH); // 7. which track drives which shader slot
  if (runs(STAGE_SCENES))     LoadSceneFiles();                // 8. the playlist file and the scene files it names
  if (runs(STAGE_SOUNDTRACK)) InitAudio(SOUNDTRACK_PATH);      // 9. the soundtrack, open but silent
}

