// Transport: seek and pause of the running show. A seek moves every clock the show
// has, the music, the playlist and the MIDI slots, to one time, so that what is drawn
// next is what the show would draw there had it played from the start.
#include "engine/engine.h"

#include <stdio.h>

PlaceHook show_placed_hook = NULL;

void ClearFeedbackFramebuffers(void)
{
  if (fb == 0)
    return;                                // before the first reshape there are none
  // Passes inherit the clear colour and the binding: put both back.
  GLfloat colour[4];
  GLint bound = 0;
  glGetFloatv(GL_COLOR_CLEAR_VALUE, colour);
  glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &bound);

  const GLuint buffers[] = {fb, fb2, fake_framebuffer};
  for (GLuint buffer : buffers) {
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, buffer);
    // The final picture starts out opaque black, as when it was built.
    glClearColor(0.0f, 0.0f, 0.0f, buffer == fake_framebuffer ? 1.0f : 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, (GLuint)bound);
  glClearColor(colour[0], colour[1], colour[2], colour[3]);
}

double PlaceShow(double ms)
{
  double end = MusicLengthMillis();
  if (!(ms > 0.0))
    ms = 0.0;
  if (end > 0.0 && ms > end)
    ms = end;

  SeekMusic(ms);                           // the music and its clock
  millis = (float)ms;
  if (scene_override < 0)
    SeekPlaylist(millis);                  // the scene the show would be in
  if (show_placed_hook)
    show_placed_hook(millis);              // the MIDI slots, cursors as if played from 0
  ClearFeedbackFramebuffers();             // nothing of the old time lingers
  return ms;
}

void TransportSeek(double ms)
{
  printf("--- NIMBORA ENGINE: seek to %d ms\n", (int)PlaceShow(ms));
}

void TransportPause(int paused)
{
  paused = paused != 0;
  if (paused == MusicPaused())
    return;
  PauseMusic(paused);
  printf("--- NIMBORA ENGINE: %s at %d ms\n", paused ? "paused" : "resumed", (int)millis);
}

int TransportPaused(void)
{
  return MusicPaused();
}
