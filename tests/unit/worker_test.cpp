// The worker thread: work runs off the calling thread, finishes run on it in the order
// the jobs were handed in (a job without work included, however slow the work before
// it), nothing finishes before PollWorker asks, and the worker stops and starts again.
#include "engine/worker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct Job {
  int                 id;
  int                 work_us;      // how long its work takes
  std::thread::id     worked_on;
  std::vector<int>*   finished;     // ids in the order their finishes ran
  std::thread::id     finished_on;
};

void Work(void* data)
{
  Job* job = (Job*)data;
  usleep((useconds_t)job->work_us);
  job->worked_on = std::this_thread::get_id();
}

void Finish(void* data)
{
  Job* job = (Job*)data;
  job->finished->push_back(job->id);
  job->finished_on = std::this_thread::get_id();
}

TEST(Worker, FinishesInOrderOnTheCallingThread)
{
  std::vector<int> finished;
  // A slow job first, quick ones after it and a job without work among them.
  std::vector<Job> jobs = {{0, 50000, {}, &finished, {}}, {1, 0, {}, &finished, {}},
                           {2, 0, {}, &finished, {}}, {3, 1000, {}, &finished, {}}};
  SubmitWork(Work, Finish, &jobs[0]);
  SubmitWork(Work, Finish, &jobs[1]);
  SubmitWork(NULL, Finish, &jobs[2]);
  SubmitWork(Work, Finish, &jobs[3]);
  EXPECT_EQ(WorkerPending(), 4);
  EXPECT_TRUE(finished.empty()) << "nothing finishes before it is polled";

  WaitForWorker();
  EXPECT_EQ(finished, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(WorkerPending(), 0);
  for (const Job& job : jobs) {
    SCOPED_TRACE(job.id);
    EXPECT_EQ(job.finished_on, std::this_thread::get_id());
    if (job.id != 2) {
      EXPECT_NE(job.worked_on, std::this_thread::get_id());
    }
  }
  StopWorker();
}

TEST(Worker, PollNeverWaitsAndFinishesOnlyWhatIsDone)
{
  std::vector<int> finished;
  Job slow = {7, 200000, {}, &finished, {}};
  SubmitWork(Work, Finish, &slow);
  EXPECT_EQ(PollWorker(), 0);
  EXPECT_TRUE(finished.empty());
  while (WorkerPending() > 0 && PollWorker() == 0)
    usleep(1000);
  EXPECT_EQ(finished, std::vector<int>{7});
  StopWorker();
}

// A finish may hand in more work (a replacement asked for again while it ran);
// WaitForWorker waits for that too.
void NoWork(void*) {}
std::vector<int>* chain_finished;
int chain_left;
void ChainFinish(void* data)
{
  chain_finished->push_back(*(int*)data);
  if (chain_left-- > 0)
    SubmitWork(NoWork, ChainFinish, data);
}

TEST(Worker, WaitsForWorkThatFinishesHandIn)
{
  std::vector<int> finished;
  chain_finished = &finished;
  chain_left = 3;
  int id = 5;
  SubmitWork(NoWork, ChainFinish, &id);
  WaitForWorker();
  EXPECT_EQ(finished.size(), 4u);
  StopWorker();
  StopWorker();                               // twice is harmless

  // And it starts again on the next job.
  std::vector<int> again;
  Job job = {9, 0, {}, &again, {}};
  SubmitWork(Work, Finish, &job);
  WaitForWorker();
  EXPECT_EQ(again, std::vector<int>{9});
  StopWorker();
}

}  // namespace
