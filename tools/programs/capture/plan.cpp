// nimbora-capture: the plan of a run in chunks. Which scene each frame of the grid shows
// and what its step clears comes from stepping the show from the run's first frame
// without drawing (SkipFrame), in a child process, so that the stepping leaves this
// process's show where it was; from that, and the scenes' rules (scenes.h), where a
// chunk must start drawing and what it loads from the state pass there. The child reads
// the playlist file and the scene files' headers (no GL), so the scene files' numbers,
// timing and rules are the run's; it hands their rules back with the frames, since
// this process plans before its own start-up loads them.
#include "capture.h"
#include "engine/clock.h"
#include "engine/engine.h"

#include "isf/scene_files.h"
#include "scenes/scenes.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

std::vector<FrameShown> shown;   // frame i of the grid at shown[i + lead_frames]
double plan_seconds = 0.0;       // what ReplayShow took

FrameShown& Shown(long i)
{
  return shown[(size_t)(i + lead_frames)];
}

// What an added scene keeps between frames, as the child hands it back: its SceneMemory
// without the functions, which planning does not call (it asks only whether a scene
// has feedback passes).
struct PlannedMemory {
  int rule[NUM_FEEDBACK_BUFFERS];
  int forget_frames;
  int drawn_before;
  int has_feedback;
};
static SceneMemory planned_memory[MAX_SCENES - NUM_SCENES];   // of scenes NUM_SCENES.. as planned
static int         planned_count = 0;

static int HasFeedback(void) { return 0; }   // stands for a feedback pass; never called

// Until this process's own start-up loads the scene files (and connects their memory),
// the child's answer is what an added scene keeps.
static const SceneMemory* PlannedSceneMemory(int scene)
{
  return scene >= NUM_SCENES && scene < NUM_SCENES + planned_count ? &planned_memory[scene - NUM_SCENES] : NULL;
}

// The child: the score, the mapping, the playlist file and the scene files' headers (no
// window, no pictures), the pre-roll, then every frame skipped; the frames go to fd,
// then the added scenes' memory. The engine's log goes nowhere: the capture itself
// prints it again as it steps through the same frames.
static void ReplayInChild(int fd, long end)
{
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0)
    dup2(null, 1);
  scene_files_headers_only = 1;
  RunStartupStages(STAGE_SCORE, STAGE_SCENES, 0, NULL);
  FindForcedScene();
  SetMusicClock(CaptureClockStart, CaptureClockSeconds);
  PreRoll();
  std::vector<FrameShown> frames;
  for (long i = -lead_frames; i < end; i++) {
    ShowFrameAt(i);
    FrameShown f;
    f.scene = current_scene;          // the scene the frame shows
    f.cleared = SkipFrame(0);
    frames.push_back(f);
  }
  std::string out((const char*)frames.data(), frames.size() * sizeof(FrameShown));
  const int added = SceneCount() - NUM_SCENES;
  out.append((const char*)&added, sizeof added);
  for (int scene = NUM_SCENES; scene < SceneCount(); scene++) {
    const SceneMemory* m = SceneMemoryOf(scene);
    PlannedMemory p = {{0}, m->forget_frames, m->drawn_before, m->feedback != NULL};
    memcpy(p.rule, m->rule, sizeof p.rule);
    out.append((const char*)&p, sizeof p);
  }
  const char* bytes = out.data();
  size_t left = out.size();
  while (left > 0) {
    ssize_t n = write(fd, bytes, left);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      _exit(3);
    bytes += n;
    left -= (size_t)n;
  }
  _exit(0);
}

void ReplayShow(long end)
{
  double began = MonotonicSeconds();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    Fail("ReplayShow: pipe: %s", strerror(errno));
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid < 0)
    Fail("ReplayShow: fork: %s", strerror(errno));
  if (pid == 0) {
    close(fds[0]);
    ReplayInChild(fds[1], end);
  }
  close(fds[1]);

  // Everything the child writes, to its end.
  std::vector<char> bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const size_t frames = (size_t)(end + lead_frames);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    Fail("ReplayShow: stepping through the show's frames failed (%s)", DescribeStatus(status).c_str());
  const size_t frame_bytes = frames * sizeof(FrameShown);
  int added = -1;
  if (bytes.size() >= frame_bytes + sizeof added)
    memcpy(&added, bytes.data() + frame_bytes, sizeof added);
  if (added < 0 || added > MAX_SCENES - NUM_SCENES ||
      bytes.size() != frame_bytes + sizeof added + (size_t)added * sizeof(PlannedMemory))
    Fail("ReplayShow: stepping through the show gave %zu bytes for %zu frames",
         bytes.size(), frames);
  shown.resize(frames);
  memcpy(shown.data(), bytes.data(), frame_bytes);
  for (int k = 0; k < added; k++) {
    PlannedMemory p;
    memcpy(&p, bytes.data() + frame_bytes + sizeof added + (size_t)k * sizeof p, sizeof p);
    SceneMemory* m = &planned_memory[k];
    m->step = NULL;
    memcpy(m->rule, p.rule, sizeof m->rule);
    m->forget_frames = p.forget_frames;
    m->drawn_before = p.drawn_before;
    m->feedback = p.has_feedback ? HasFeedback : NULL;
  }
  planned_count = added;
  added_scene_memory = PlannedSceneMemory;
  plan_seconds = MonotonicSeconds() - began;
}

void CheckStep(long i, int scene, int cleared)
{
  const FrameShown& planned = Shown(i);
  if (planned.scene != scene || planned.cleared != cleared)
    Fail("frame %ld: the show stepped into scene %d clearing %s, its plan said scene %d "
         "clearing %s", i, scene, BufferList(cleared).c_str(), planned.scene,
         BufferList(planned.cleared).c_str());
}

DrawStart PlanRange(long first, long end)
{
  FeedbackHistory history;
  StartFeedbackHistory(&history, -lead_frames);
  for (long i = -lead_frames; i < first; i++)
    AddFrame(&history, Shown(i));
  std::vector<FrameShown> coming;   // the frames where scenes come up
  for (long i = first; i < end; i++)
    if (coming.empty() || coming.back().scene != Shown(i).scene)
      coming.push_back(Shown(i));
  return WarmUpStart(&history, coming.data(), (int)coming.size());
}

std::vector<ChunkPlan> PlanChunks(void)
{
  std::vector<ChunkPlan> chunks;
  for (long a = 0; a < frame_count; a += opt_chunk_frames) {
    ChunkPlan chunk;
    chunk.first = a;
    chunk.end = a + opt_chunk_frames < frame_count ? a + opt_chunk_frames : frame_count;
    chunk.start = PlanRange(chunk.first, chunk.end);
    chunks.push_back(chunk);
  }
  return chunks;
}

std::string BufferList(int buffers)
{
  std::string list;
  for (int b = 0; b < NUM_FEEDBACK_BUFFERS; b++) {
    if (!(buffers & (1 << b)))
      continue;
    if (!list.empty())
      list += ",";
    list += feedback_names[b];
  }
  return list.empty() ? "-" : list;
}

void PrintPlan(void)
{
  ReplayShow(frame_count);
  std::vector<ChunkPlan> chunks = PlanChunks();
  bool state_pass = false;
  for (const ChunkPlan& chunk : chunks)
    state_pass = state_pass || chunk.start.loads != 0;
  printf("frames %ld\n", frame_count);
  printf("state-pass %s\n", state_pass ? "yes" : "no");
  for (const ChunkPlan& chunk : chunks)
    printf("chunk %ld %ld draw-from %ld load %s\n", chunk.first, chunk.end, chunk.start.frame,
           BufferList(chunk.start.loads).c_str());
  fflush(stdout);
}
