// NIMBORA ENGINE entry point: start-up runs one stage after another, then the frame
// loop runs until a key is pressed. Each stage handles its own failures.
#include "engine/engine.h"
#include "engine/live.h"
#include "model/model.h"
#include "sync/sync.h"

int main(int argc, char** argv)
{
  ParseOptions(&argc, argv);                       // 0. our options; the rest is the toolkit's
  PrintBanner();                                   // 1. who we are
  InitGraphics(argc, argv);                        // 2. window, GL context, GLEW, callbacks
  LoadShaderPrograms();                            // 3. the eight GLSL programs
  LoadImages();                                    // 4. the twenty-eight images
  LoadModel();                                     // 5. the model and its material textures
  LoadMIDIEventList(MIDI_PATH);                    // 6. every MIDI event, by track, with track names
  ParseMIDITimeline(MAPPING_PATH);                 // 7. which track drives which shader slot
  InitAudio(SOUNDTRACK_PATH);                      // 8. the soundtrack, open but silent
  ApplyStartOptions();                             //    --start, --scene (nothing without them)
  if (opt_live)
    StartLiveMode();                               //    keys, file watcher, HUD
  StartMainLoop();                                 // 9. the show, until a key is pressed
  return 0;
}
