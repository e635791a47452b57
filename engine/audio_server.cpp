// The server follower: see audio_server.h. Everything but Start, Stop and the readers
// runs on libpulse's own main-loop thread.
#include "engine/audio_server.h"
#include "engine/clock.h"
#include "engine/heard_clock.h"

#include <pulse/pulseaudio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

static const double kServerAskEvery  = 0.1;    // s between questions, once the reports are full
static const double kServerAskSoon   = 0.02;   // s between questions while they fill up
static const double kConnectSeconds  = 2.0;    // for the server to accept the connection

static pa_threaded_mainloop* loop    = NULL;
static pa_context*           context = NULL;

// Follower thread only.
static LatencyReports reports;
static uint32_t       our_input = PA_INVALID_INDEX;   // our stream's sink input, once found
static double         our_buffer = 0.0;              // s: the server's buffer of it, last answer
static bool           asking = false;
static int            answered = 0;                  // since the last change: quick questions until LATENCY_REPORTS
static pa_time_event* timer = NULL;

// Written by the follower, read by the layer.
static std::atomic<double> known_latency{0.0};
static std::atomic<bool>   known{false};
static std::atomic<int>    answers{0};
static std::atomic<double> follower_cpu{0.0};

static void AskAgainIn(double seconds)
{
  pa_context_rttime_restart(context, timer, pa_rtclock_now() + (pa_usec_t)(seconds * 1e6));
}

// The end of a round: the next question in a while.
static void RoundDone(void)
{
  asking = false;
  follower_cpu.store(ThreadCpuSeconds());
  AskAgainIn(answered < LATENCY_REPORTS ? kServerAskSoon : kServerAskEvery);
}

// The sink our stream plays to: the latency it is configured to (a null sink reports its
// current latency as a saw tooth between 0 and that), or its current one if it tells
// none. With the stream's buffer, one report.
static void OnSink(pa_context*, const pa_sink_info* info, int eol, void*)
{
  if (eol != 0) {
    RoundDone();
    return;
  }
  answered++;
  double sink = (double)(info->configured_latency > 0 ? info->configured_latency : info->latency) * 1e-6;
  if (LatencyReportAdd(&reports, our_buffer, sink)) {
    known_latency.store(LatencyReportsMedian(&reports));
    known.store(true);
  }
  answers.fetch_add(1);
}

// One answer about a sink input: ours if it was started by this process. Then its sink.
static void OnInput(pa_context* c, const pa_sink_input_info* info, int eol, void*)
{
  if (eol != 0) {
    if (our_input == PA_INVALID_INDEX)
      RoundDone();                          // not there yet (SDL is still connecting)
    return;
  }
  if (our_input == PA_INVALID_INDEX) {
    const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
    if (pid == NULL || atol(pid) != (long)getpid())
      return;
    our_input = info->index;
  }
  if (info->index != our_input)
    return;
  our_buffer = (double)info->buffer_usec * 1e-6;
  pa_operation* op = pa_context_get_sink_info_by_index(c, info->sink, OnSink, NULL);
  if (op)
    pa_operation_unref(op);
  else
    RoundDone();
}

static void Ask(void)
{
  if (asking)
    return;
  pa_operation* op = our_input == PA_INVALID_INDEX
                       ? pa_context_get_sink_input_info_list(context, OnInput, NULL)
                       : pa_context_get_sink_input_info(context, our_input, OnInput, NULL);
  if (op == NULL)
    return;
  asking = true;
  pa_operation_unref(op);
}

static void OnTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void*)
{
  Ask();
}

// A stream or sink came, went or changed: what the server holds may have changed, so
// the old reports go and new ones are taken at once.
static void OnChange(pa_context*, pa_subscription_event_type_t type, uint32_t index, void*)
{
  int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  int kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT && kind == PA_SUBSCRIPTION_EVENT_REMOVE &&
      index == our_input)
    our_input = PA_INVALID_INDEX;           // ours is gone (the device was reopened): find it again
  LatencyReportsClear(&reports);
  answered = 0;
  if (!asking)
    AskAgainIn(0.0);
}

static void OnState(pa_context* c, void*)
{
  pa_context_state_t state = pa_context_get_state(c);
  if (state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state))
    pa_threaded_mainloop_signal(loop, 0);
  if (!PA_CONTEXT_IS_GOOD(state))
    known.store(false);                     // the server went away: back to the fallback
}

int ServerLatencyStart(void)
{
  if (loop != NULL)
    return 1;
  LatencyReportsClear(&reports);
  our_input = PA_INVALID_INDEX;
  asking = false;
  answered = 0;
  known.store(false);
  answers.store(0);

  loop = pa_threaded_mainloop_new();
  if (loop == NULL)
    return 0;
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "nimbora latency");
  context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop), "nimbora latency", props);
  pa_proplist_free(props);
  if (context == NULL || pa_context_connect(context, NULL, PA_CONTEXT_NOAUTOSPAWN, NULL) < 0) {
    ServerLatencyStop();
    return 0;
  }
  pa_context_set_state_callback(context, OnState, NULL);
  pa_threaded_mainloop_lock(loop);
  pa_threaded_mainloop_start(loop);
  double start = MonotonicSeconds();
  pa_context_state_t state;
  while ((state = pa_context_get_state(context)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state) &&
         MonotonicSeconds() - start < kConnectSeconds)
    pa_threaded_mainloop_wait(loop);
  if (state != PA_CONTEXT_READY) {
    pa_threaded_mainloop_unlock(loop);
    ServerLatencyStop();
    return 0;
  }
  pa_context_set_subscribe_callback(context, OnChange, NULL);
  pa_operation* op = pa_context_subscribe(
      context, (pa_subscription_mask_t)(PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SINK), NULL, NULL);
  if (op)
    pa_operation_unref(op);
  timer = pa_context_rttime_new(context, pa_rtclock_now(), OnTimer, NULL);
  pa_threaded_mainloop_unlock(loop);
  return 1;
}

void ServerLatencyStop(void)
{
  if (loop == NULL)
    return;
  pa_threaded_mainloop_stop(loop);
  if (context) {
    if (timer)
      pa_threaded_mainloop_get_api(loop)->time_free(timer);
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
  pa_threaded_mainloop_free(loop);
  loop = NULL;
  context = NULL;
  timer = NULL;
  known.store(false);
}

int ServerLatency(double* seconds)
{
  if (!known.load())
    return 0;
  *seconds = known_latency.load();
  return 1;
}

void ServerLatencyCost(int* count, double* cpu_seconds)
{
  *count = answers.load();
  *cpu_seconds = follower_cpu.load();
}
