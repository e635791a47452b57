// nimbora-capture: the X display: the one DISPLAY names when its screen holds the
// picture, else an Xvfb of our own.
#include "capture.h"
#include "engine/clock.h"

#include <X11/Xlib.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

// The connection that found the display usable. It stays open until the engine has
// connected: an X server that loses its last client resets, and refuses connections
// while it does (xvfb-run starts Xvfb that way).
Display* probe_display = NULL;

// True if DISPLAY names a server we can open whose screen holds the picture.
static bool DisplayUsable(int width, int height)
{
  const char* name = getenv("DISPLAY");
  if (!name || !*name)
    return false;
  // A server in the middle of a reset refuses for a moment: try a few times.
  Display* display = XOpenDisplay(NULL);
  for (int tries = 1; !display && tries < kDisplayTries; tries++) {
    usleep(100000);
    display = XOpenDisplay(NULL);
  }
  if (!display) {
    fprintf(stderr, "nimbora-capture: cannot open the display %s\n", name);
    return false;
  }
  int screen = DefaultScreen(display);
  int sw = DisplayWidth(display, screen), sh = DisplayHeight(display, screen);
  if (sw < width || sh < height) {
    XCloseDisplay(display);
    fprintf(stderr, "nimbora-capture: the display's screen (%dx%d) is smaller than %dx%d\n",
            sw, sh, width, height);
    return false;
  }
  probe_display = display;
  return true;
}

// Starts Xvfb with a screen of the picture's size on a free display number (it tells the
// number through -displayfd once it takes connections) and points DISPLAY at it. Its own
// messages go to the log. It is ended at exit, and by the kernel should we die first.
static void StartXvfb(int width, int height)
{
  std::string xvfb = FindProgram("Xvfb");
  if (xvfb.empty())
    Fail("no usable X display, and no Xvfb to start one (install the xvfb package)");

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    Fail("StartXvfb: pipe: %s", strerror(errno));
  char fd_text[16], screen[64];
  snprintf(fd_text, sizeof fd_text, "%d", fds[1]);
  snprintf(screen, sizeof screen, "%dx%dx24", width, height);
  pid_t parent = getpid();

  fflush(stdout);
  pid_t pid = fork();
  if (pid < 0)
    Fail("StartXvfb: fork: %s", strerror(errno));
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
      _exit(1);
    setpgid(0, 0);   // a Ctrl-C at the terminal is for us to handle, not for our X server
    fcntl(fds[1], F_SETFD, 0);   // the display number goes back through this end
    dup2(1, 2);
    execl(xvfb.c_str(), "Xvfb", "-displayfd", fd_text, "-screen", "0", screen,
          "-nolisten", "tcp", "-noreset", (char*)NULL);
    _exit(127);
  }
  xvfb_pid = pid;
  close(fds[1]);

  char text[32] = "";
  size_t got = 0;
  double deadline = MonotonicSeconds() + kXvfbWaitSeconds;
  while (got < sizeof text - 1 && strchr(text, '\n') == NULL) {
    struct pollfd p = {fds[0], POLLIN, 0};
    int left = (int)((deadline - MonotonicSeconds()) * 1000.0);
    if (left <= 0 || poll(&p, 1, left) <= 0)
      break;
    ssize_t n = read(fds[0], text + got, sizeof text - 1 - got);
    if (n <= 0)
      break;
    got += (size_t)n;
    text[got] = '\0';
  }
  close(fds[0]);
  int number = -1;
  if (strchr(text, '\n') == NULL || sscanf(text, "%d", &number) != 1 || number < 0)
    Fail("Xvfb did not start (its messages are in %s)", log_path.c_str());

  char display[32];
  snprintf(display, sizeof display, ":%d", number);
  setenv("DISPLAY", display, 1);
  printf("--- nimbora-capture: rendering on Xvfb %s (pid %d), screen %s\n", display, (int)xvfb_pid, screen);
}

void ChooseDisplay(void)
{
  if (opt_xvfb || !DisplayUsable(opt_width, opt_height))
    StartXvfb(opt_width, opt_height);
}
