// nimbora-capture: the progress bar on standard error: redrawn in place on a terminal,
// a line now and then elsewhere.
#include "capture.h"
#include "engine/clock.h"

#include <stdio.h>
#include <unistd.h>

// Starts far back so the first call always draws; the last frame draws whatever the interval.
void ShowProgress(long done, double elapsed)
{
  static double last_shown = -1e9;
  long total = progress_total;
  bool terminal = isatty(2);
  bool last = done == total;
  double now = MonotonicSeconds();
  if (!last && now - last_shown < (terminal ? kProgressEvery : kProgressLineEvery))
    return;
  last_shown = now;

  double fraction = (double)done / (double)total;
  double fps = elapsed > 0.0 ? done / elapsed : 0.0;
  double left = fps > 0.0 ? (total - done) / fps : 0.0;
  char bar[kProgressWidth + 1];
  // Truncated: at width 40, 199 of 200 frames (0.995) fills 39 marks, so the bar is full only at
  // the end.
  int filled = (int)(fraction * kProgressWidth);
  for (int i = 0; i < kProgressWidth; i++)
    bar[i] = i < filled ? '#' : '.';
  bar[kProgressWidth] = '\0';
  fprintf(stderr, "%s[%s] %ld/%ld frames %5.1f%% %6.1f fps  %d:%02d left%s",
          terminal ? "\r" : "", bar, done, total, fraction * 100.0, fps,
          (int)left / 60, (int)left % 60, terminal && !last ? "" : "\n");
  // Lets other output know a terminal line is open, so it can end that line with a newline first.
  mid_line = terminal && !last;
}
