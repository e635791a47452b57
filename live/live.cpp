// Live mode: keys and loop. The keys are the contract a demo maker learns once (and the
// tests drive): Space pause, arrows seek by 1 s and 10 s, Page Down/Up and Home jump
// between scenes, 1..5 and 0 force a scene or give it back, L marks a loop, H the HUD,
// R reloads everything, Esc or q quits. Every transport action writes one log line.
#include "engine/latency.h"
#include "live/live.h"
#include "engine/engine.h"
#include "engine/worker.h"
#include "sync/sync.h"

#include <GL/freeglut.h>
#include <stdio.h>
#include <stdlib.h>

int  opt_live   = 0;
int  opt_rocket = 0;
char opt_rocket_host[256] = "127.0.0.1";
int  opt_rocket_port = ROCKET_DEFAULT_PORT;

int   hud_visible   = 1;
int   loop_state    = 0;
float loop_start_ms = 0.0f;
float loop_end_ms   = 0.0f;

static const double kSmallStep  = 1000.0;    // Right / Left, ms
static const double kLargeStep  = 10000.0;   // Up / Down, ms
static const double kOffsetStep = 5.0;       // - / +: the audio offset, ms
static const double kSceneGrace = 1000.0;    // Page Up within this of a scene's start goes one further back, ms

// Page Down: the first playlist entry that starts after now; the show's end after the last.
static double NextSceneStart(double now)
{
  for (int entry = 0; entry < PlaylistEntries(); entry++)
    if (PlaylistStart(entry) > now)
      return PlaylistStart(entry);
  return PlaylistStart(PlaylistEntries());
}

// Page Up: the start of the entry that holds now, or of the one before it when now is
// just past that start (so that pressing again keeps going back).
static double CurrentOrPreviousSceneStart(double now)
{
  int entry = PlaylistEntries() - 1;
  while (entry > 0 && PlaylistStart(entry) > now)
    entry--;
  if (entry > 0 && now - PlaylistStart(entry) < kSceneGrace)
    entry--;
  return PlaylistStart(entry);
}

static void ForceScene(int scene)
{
  scene_override = scene;
  if (scene < 0) {
    SeekPlaylist(millis);                  // the playlist's scene, with its own start
    printf("--- NIMBORA ENGINE: scene back to the playlist at %d ms\n", (int)millis);
  } else {
    if (current_scene != scene)
      scene_start_millis = millis;
    current_scene = scene;
    printf("--- NIMBORA ENGINE: showing scene %d at %d ms\n", scene, (int)millis);
  }
}

// First press marks the start, second the end (the two swap when given the other way
// round), third clears the loop.
static void MarkLoop(void)
{
  if (loop_state == 0) {
    loop_start_ms = millis;
    loop_state = 1;
    printf("--- NIMBORA ENGINE: loop starts at %d ms\n", (int)loop_start_ms);
  } else if (loop_state == 1) {
    float start = loop_start_ms, end = millis;
    if (end < start) {
      float swap = start;
      start = end;
      end = swap;
    }
    if (end - start < MIN_LOOP_MS) {
      printf("--- NIMBORA ENGINE: loop %d-%d ms refused: shorter than %d ms\n",
             (int)start, (int)end, MIN_LOOP_MS);
      return;                              // the start stays marked
    }
    loop_start_ms = start;
    loop_end_ms = end;
    loop_state = 2;
    printf("--- NIMBORA ENGINE: loop %d-%d ms\n", (int)loop_start_ms, (int)loop_end_ms);
  } else {
    loop_state = 0;
    printf("--- NIMBORA ENGINE: loop cleared\n");
  }
}

void LiveKey(unsigned char key, int x, int y)
{
  (void)x; (void)y;
  if (Quitting())                          // keys queued behind the quit key
    return;
  switch (key) {
  case 27: case 'q': case 'Q':  quit(); break;
  case ' ':                     TransportPause(!TransportPaused()); break;
  case 'l': case 'L':           MarkLoop(); break;
  case 'h': case 'H':           hud_visible = !hud_visible; break;
  case 'r': case 'R':           ReloadEverything(); break;
  case '-':                     NudgeAudioOffset(-kOffsetStep); break;
  case '+': case '=':           NudgeAudioOffset(kOffsetStep); break;
  case '0':                     ForceScene(-1); break;
  case '1': case '2': case '3': case '4': case '5':
    ForceScene(key - '1');
    break;
  default:                      break;   // every other key does nothing
  }
}

void LiveSpecialKey(int key, int x, int y)
{
  (void)x; (void)y;
  if (Quitting())
    return;
  double now = millis;
  switch (key) {
  case GLUT_KEY_RIGHT:     TransportSeek(now + kSmallStep); break;
  case GLUT_KEY_LEFT:      TransportSeek(now - kSmallStep); break;
  case GLUT_KEY_UP:        TransportSeek(now + kLargeStep); break;
  case GLUT_KEY_DOWN:      TransportSeek(now - kLargeStep); break;
  case GLUT_KEY_PAGE_DOWN: TransportSeek(NextSceneStart(now)); break;
  case GLUT_KEY_PAGE_UP:   TransportSeek(CurrentOrPreviousSceneStart(now)); break;
  case GLUT_KEY_HOME:      TransportSeek(0.0); break;
  default:                 break;
  }
}

void LiveStep(void)
{
  PollWorker();                            // swap in what the worker has finished
  PollWatcher();                           // reload what was saved and has settled
  if (opt_rocket)
    RocketUpdate();                        // the editor's keys, seeks and pauses; our row
  if (loop_state == 2 && millis >= loop_end_ms)
    TransportSeek(loop_start_ms);          // round the loop, music and all
}

void AvoidShaderCacheFault(void)
{
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
}

static double ShowMillis(void)
{
  return millis;
}

void SaveTracksForEditor(void)
{
  char said[MAX_DATA_PATH + 128];
  SaveSyncFiles(said, sizeof said);
  ShowHUDMessage(said);
}

void StopLiveMode(void)
{
  StopWatching();
  // The worker's jobs are not finished now: the window and its GL context are gone, and
  // the quit line stays the log's last. At exit the worker ends after the job in hand.
}

void StartLiveMode(void)
{
  printf("--- NIMBORA ENGINE: StartLiveMode()\n");
  glutKeyboardFunc(LiveKey);
  glutSpecialFunc(LiveSpecialKey);
  logic_hook = LiveStep;
  overlay_hook = DrawHUD;
  if (!StartWatching("data"))
    printf("\tStartLiveMode() - data/ cannot be watched: press R to reload\n");
  if (opt_rocket) {
    static const RocketHooks kHooks = {TransportSeek, TransportPause, SaveTracksForEditor,
                                       ShowMillis,    TransportPaused, MusicLengthMillis};
    RocketStart(opt_rocket_host, opt_rocket_port, &kHooks);
  }
}
