// The worker thread. Jobs wait in one queue in the order they were handed in; the
// worker takes them from the front and marks each done, and PollWorker finishes the
// jobs at the front of the queue that are done, so finishes keep the order of the
// queue even when a job without work sits behind a slow one.
#include "engine/worker.h"

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

typedef struct {
  WorkFn   work;
  FinishFn finish;
  void*    job;
  bool     done;        // written by the worker under the lock
} Job;

// Made on first use and never destroyed: a process that ends (exit, a failed start-up)
// must not wait in the destructor of a condition the worker sleeps on.
typedef struct {
  std::mutex              lock;
  std::condition_variable wake_worker;   // a job came in, or the worker is to stop
  std::condition_variable job_done;      // the worker finished a job's work
  std::deque<Job*>        queue;         // handed in, not finished; front first
  std::thread*            thread;        // main thread only
  bool                    stopping;      // the worker ends once nothing is left to work on
  bool                    exiting;       // the process ends: the worker ends after the job in hand
} Worker;

static Worker* worker = NULL;
static const int kWorkerNice = 2;        // the worker thread's nice value (the frame loop's: 0)

// ---------------------------------------------------------------- the worker thread
// Everything below this line up to the next banner runs on the worker thread.
static void WorkerLoop(void)
{
  // A little below the frame loop's priority: where the two want the same core, the
  // frame loop goes first; far below it, a loaded machine's other work would starve the
  // reloads (a save would take seconds to come in).
  setpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid), kWorkerNice);
  std::unique_lock<std::mutex> held(worker->lock);
  for (;;) {
    Job* next = NULL;
    for (Job* job : worker->queue)
      if (!job->done && job->work) {
        next = job;
        break;
      }
    if (worker->exiting || (next == NULL && worker->stopping))
      return;
    if (next == NULL) {
      worker->wake_worker.wait(held);
      continue;
    }
    held.unlock();
    next->work(next->job);             // the job's own memory only: see worker.h
    held.lock();
    next->done = true;
    worker->job_done.notify_all();
  }
}

// ---------------------------------------------------------------- the main thread

// At the process's end the job in hand runs out and the thread is joined; nothing more
// is finished (the GL and the log may be gone).
static void EndWorkerAtExit(void)
{
  if (worker->thread == NULL)
    return;
  {
    std::lock_guard<std::mutex> held(worker->lock);
    worker->exiting = true;
  }
  worker->wake_worker.notify_one();
  worker->thread->join();
  worker->thread = NULL;
}

void SubmitWork(WorkFn work, FinishFn finish, void* job)
{
  if (worker == NULL) {
    worker = new Worker();
    worker->thread = NULL;
    worker->stopping = false;
    worker->exiting = false;
    atexit(EndWorkerAtExit);
  }
  Job* entry = new Job{work, finish, job, work == NULL};
  {
    std::lock_guard<std::mutex> held(worker->lock);
    worker->queue.push_back(entry);
    worker->stopping = false;
  }
  if (worker->thread == NULL)
    worker->thread = new std::thread(WorkerLoop);
  worker->wake_worker.notify_one();
}

int PollWorker(void)
{
  int finished = 0;
  while (worker != NULL) {
    Job* front;
    {
      std::lock_guard<std::mutex> held(worker->lock);
      if (worker->queue.empty() || !worker->queue.front()->done)
        return finished;
      front = worker->queue.front();
      worker->queue.pop_front();
    }
    if (front->finish)
      front->finish(front->job);        // may hand in more work
    delete front;
    finished++;
  }
  return finished;
}

void WaitForWorker(void)
{
  while (worker != NULL) {
    PollWorker();
    std::unique_lock<std::mutex> held(worker->lock);
    if (worker->queue.empty())
      return;
    if (!worker->queue.front()->done)
      worker->job_done.wait(held);
  }
}

int WorkerPending(void)
{
  if (worker == NULL)
    return 0;
  std::lock_guard<std::mutex> held(worker->lock);
  return (int)worker->queue.size();
}

void StopWorker(void)
{
  WaitForWorker();
  if (worker == NULL || worker->thread == NULL)
    return;
  {
    std::lock_guard<std::mutex> held(worker->lock);
    worker->stopping = true;
  }
  worker->wake_worker.notify_one();
  worker->thread->join();
  delete worker->thread;
  worker->thread = NULL;
}
