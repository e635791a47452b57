// NIMBORA ENGINE entry point: start-up runs one stage after another, then the frame
// loop runs until a key is pressed or a stop signal comes. Each stage handles its own
// failures: a stage that cannot go on says why and ends the process with status 1.
#include "engine/engine.h"
#include "live/live.h"

#include <stdio.h>

int main(int argc, char** argv)
{
  ParseOptions(&argc, argv);                       // 0. our options; the rest is the toolkit's
  setvbuf(stdout, NULL, _IOLBF, 0);                //    every log line reaches a file or pipe when printed
  if (opt_live) {
    AvoidShaderCacheFault();                       //    live mode rebuilds shaders: before the GL context
    startup_stands_in = 1;                         //    and opens on files that do not load
  }
  // 1-9. banner, window, programs, images, model, score, mapping, scene files, soundtrack
  //      (startup.cpp)
  RunStartupStages(STAGE_BANNER, STAGE_SOUNDTRACK, argc, argv);
  ApplyStartOptions();                             //    --start, --scene (nothing without them)
  if (opt_live)
    StartLiveMode();                               //    keys, file watcher, HUD
  StartMainLoop();                                 // 10. the show, until a key or a stop signal
  if (opt_live)
    StopLiveMode();                                //    the watcher; reloads under way are dropped
  return StopSignal() ? 128 + StopSignal() : 0;    // stopped by signal N: 128 + N, as a shell reports it
}
