// Scenes and post-processing. Each scene draws a fixed sequence of passes and leaves its
// finished picture in fake_framebuffer; VHSPost shows it in the window. The scenes read
// the engine's clock and framebuffers, the MIDI slots and sync tracks (sync/), the model
// (model/) and the audio inputs (analysis/), and state what they keep between frames
// (SceneMemory) for the capture.
#ifndef NIMBORA_SCENES_H
#define NIMBORA_SCENES_H

#include "engine/engine.h"

extern float kujalla_angle;   // the model's rotation, degrees; only KolmeDeeLogic writes it
extern int   beatmode;        // -1 or 1; the eye scene negates it on each note-65 trigger
extern int   room_texnum;     // 0..NUM_ROOMS-1, the eye scene's room image

void LeadMaskScene(void);     // scene 0
void CopScene(void);          // scene 1
void EyeScene(void);          // scene 2
void KolmeDeeScene(void);     // scene 3
void KolmeDeeLogic(float dt);
void RedCircleScene(void);    // scene 4
void VHSPost(void);           // last pass of every frame

// ---------------------------------------------------------------- what scenes keep between frames
// Pictures that frames hand on to later frames, one bit each. (The window is cleared
// every frame; the eye's copy of fb is written before every read.)
enum {
  FEEDBACK_FB    = 1 << 0,    // fb
  FEEDBACK_FB2   = 1 << 1,    // fb2
  FEEDBACK_FINAL = 1 << 2,    // fake_framebuffer, the final picture
};
#define NUM_FEEDBACK_BUFFERS 3   // bits above, in this order
extern const char* const feedback_names[NUM_FEEDBACK_BUFFERS];   // "fb", "fb2", "final"

// What one frame of a scene does with a feedback buffer as the frames before left it.
enum {
  KEEPS = 0,    // leaves it alone
  REDRAWS,      // clears it, then draws it from what this frame drew into the scene's other buffers
  FORGETS,      // blends onto it; whatever it held is washed out after forget_frames frames
  REMEMBERS,    // blends onto it; it holds everything since the last clear its step reports
};

// A scene's step: what the scene keeps besides pictures, moved on by one frame (its room
// choice, its overlay flip, ...). Its render runs it first, and a run that skips the
// frame runs it alone. Returns the FEEDBACK_ bits of the buffers this frame clears.
typedef int (*SceneStepCallback)(void);

typedef struct {
  SceneStepCallback step;            // NULL: keeps nothing besides pictures
  int rule[NUM_FEEDBACK_BUFFERS];    // KEEPS .. REMEMBERS, per buffer
  int forget_frames;                 // FORGETS: frames of drawing that wash a buffer out
  int drawn_before;                  // frames that must be drawn before one of its frames is
                                     // right: GL state that a frame leaves for the next
  // The passes that feed its REMEMBERS buffers, without the final picture or the
  // window, its step first, as its render runs it; returns what the step returns. What
  // a state pass draws to store those buffers for a render that starts late. NULL: none.
  SceneStepCallback feedback;
} SceneMemory;

// One per built-in scene, in scene order (beside scene_render and scene_logic).
extern const SceneMemory* const scene_memory[NUM_SCENES];
// The memory of any scene: a built-in one's, or an added scene's as added_scene_memory
// (set by the room that adds scenes; NULL, or a NULL answer: a scene that keeps nothing).
typedef const SceneMemory* (*AddedSceneMemoryFn)(int scene);
extern AddedSceneMemoryFn added_scene_memory;
const SceneMemory* SceneMemoryOf(int scene);
extern const SceneMemory lead_mask_memory, cop_memory, eye_memory, kolmedee_memory,
                         red_circle_memory;

int LeadMaskFeedback(void);   // passes 1 and 2 of LeadMaskScene: fb and fb2
int EyeStep(void);            // note 65: overlay flips, fb cleared; any trigger: a new room
int RedCircleStep(void);      // frames 1, 501, ...: the final picture cleared

// ---------------------------------------------------------------- where drawing must start (memory.cpp)
// A run numbers its frames first, first + 1, ... and starts from cleared buffers. From
// the scene and the step's clears of every frame, and the rules above, FeedbackHistory
// knows for each buffer from which frame drawing gives it exactly as the run has it,
// and so where a render that keeps only later frames of the run must start drawing.
// "Stored" buffers are those a state pass draws along (every change to them so far was
// made by feedback passes): a render may load them, as stored at its first frame, in
// place of drawing everything before.

typedef struct {
  int scene;       // the scene the frame shows
  int cleared;     // FEEDBACK_ bits its step cleared
} FrameShown;

typedef struct {
  long frame;      // the first frame to draw (never before the run's first)
  int  loads;      // FEEDBACK_ bits: buffers to load there as a state pass stored them
} DrawStart;

typedef struct {
  long first;                            // the run's first frame
  long next;                             // the frame whose start this describes
  int  stored;                           // FEEDBACK_ bits: every change so far by feedback passes
  int  drawn;                            // FEEDBACK_ bits: drawn into since the run's start
  DrawStart from[NUM_FEEDBACK_BUFFERS];  // where each buffer neither stored nor untouched is right from
  int  forget_scene[NUM_FEEDBACK_BUFFERS];   // scene of the FORGETS frames going on, -1 none
  int  forget_run[NUM_FEEDBACK_BUFFERS];     // how many of them so far
} FeedbackHistory;

void StartFeedbackHistory(FeedbackHistory* history, long first);
// Frame history->next was shown, or skipped; the history moves on to the next frame.
void AddFrame(FeedbackHistory* history, FrameShown shown);
// Where drawing must start so that frames history->next, ... come out as the run has
// them, given the frames where their scenes come up: coming[0] the first of them, then
// the first frame of each other scene as it comes up (one entry per change). A buffer
// counts when one of these frames reads it as earlier frames left it (it blends onto it
// and did not clear it) before another one draws it afresh.
DrawStart WarmUpStart(const FeedbackHistory* history, const FrameShown* coming, int count);

#endif
