// Shared helpers for tests that need the engine's window and GL context.
#ifndef NIMBORA_GL_HARNESS_H
#define NIMBORA_GL_HARNESS_H

#include <stdint.h>
#include <string>

// A substitute music clock: logic() reads whatever time the test sets, in ms.
void   SetTestMillis(double ms);
int    TestClockStarts(void);          // how often the frame loop started the music

// The window's pixel at (x, y) as RGBA bytes, read from the bound read framebuffer.
uint32_t ReadPixel(int x, int y);

// Number of live GL objects of each kind, probed by name (textures, framebuffers,
// renderbuffers) up to a generous bound.
int CountGLTextures(void);
int CountGLFramebuffers(void);
int CountGLRenderbuffers(void);
int CountGLPrograms(void);
int CountGLShaders(void);

// Path of a file under the source tree.
std::string SourcePath(const std::string& relative);

#endif
