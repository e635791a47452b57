// When a frame is seen: see seen.h. Main thread only.
#include "engine/seen.h"
#include "engine/heard_clock.h"

#include <GL/glx.h>
#include <math.h>
#include <string.h>


typedef Bool (*GetSyncValuesFn)(Display*, GLXDrawable, int64_t* ust, int64_t* msc, int64_t* sbc);
typedef Bool (*GetMscRateFn)(Display*, GLXDrawable, int32_t* numerator, int32_t* denominator);

static double leads[SEEN_FRAMES];       // s, from a clock read to its frame being seen
static int    lead_count = 0;
static int    lead_next = 0;
static double read_at = -1.0;           // monotonic s of the last clock read; negative: none since the swap

// GLX_OML_sync_control, looked up once per context: 1 there, -1 not there, 0 not looked.
static int             oml_state = 0;
static GLXContext      oml_context = NULL;
static GetSyncValuesFn get_sync_values = NULL;
static GetMscRateFn    get_msc_rate = NULL;

static bool LookUpPresentTimes(Display* display)
{
  GLXContext current = glXGetCurrentContext();
  if (current != oml_context) {
    oml_context = current;
    oml_state = 0;
  }
  if (oml_state == 0) {
    oml_state = -1;
    const char* extensions = glXQueryExtensionsString(display, DefaultScreen(display));
    if (extensions && strstr(extensions, "GLX_OML_sync_control")) {
      get_sync_values = (GetSyncValuesFn)glXGetProcAddress((const GLubyte*)"glXGetSyncValuesOML");
      get_msc_rate = (GetMscRateFn)glXGetProcAddress((const GLubyte*)"glXGetMscRateOML");
      if (get_sync_values && get_msc_rate)
        oml_state = 1;
    }
  }
  return oml_state == 1;
}

// How long after `now` a frame swapped just now reaches the screen: the display's next
// refresh, where the display reports its refreshes; else 0 (seen at the swap).
static double UntilPresented(double now)
{
  Display* display = glXGetCurrentDisplay();
  GLXDrawable drawable = glXGetCurrentDrawable();
  if (display == NULL || drawable == 0 || !LookUpPresentTimes(display))
    return 0.0;
  int64_t ust = 0, msc = 0, sbc = 0;
  int32_t numerator = 0, denominator = 0;
  if (!get_sync_values(display, drawable, &ust, &msc, &sbc) || ust <= 0 ||
      !get_msc_rate(display, drawable, &numerator, &denominator) || numerator <= 0 || denominator <= 0)
    return 0.0;
  // The refreshes' times are microseconds of the monotonic clock (Mesa's UST).
  double refresh = (double)denominator / numerator;
  double last = (double)ust * 1e-6;
  if (now < last || now - last > 1.0)
    return 0.0;                          // not the clock we read: do not guess
  double next = last + refresh * ceil((now - last) / refresh + 1e-9);
  return next - now;
}

void NoteClockRead(double now)
{
  read_at = now;
}

void NoteFrameSwapped(double now)
{
  if (read_at < 0.0)
    return;
  leads[lead_next] = now - read_at + UntilPresented(now);
  lead_next = (lead_next + 1) % SEEN_FRAMES;
  if (lead_count < SEEN_FRAMES)
    lead_count++;
  read_at = -1.0;
}

double FrameLeadSeconds(void)
{
  return MedianOf(leads, lead_count);
}

void ResetFrameLead(void)
{
  lead_count = 0;
  lead_next = 0;
  read_at = -1.0;
}
