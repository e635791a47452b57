// Heavy work off the frame loop (live mode): one background thread runs the jobs the
// main thread hands it, one after another, and each job's finish runs back on the main
// thread, in the order the jobs were handed in, from PollWorker.
//
// THE THREAD BOUNDARY. A job's work function runs on the worker thread: it touches no
// GL and no engine global, prints nothing, and reads and writes only what its job owns
// (files it reads, memory the job points at). Everything it produced reaches the
// engine through the job's finish function, which runs on the main thread and may do
// anything the frame loop may.
#ifndef NIMBORA_WORKER_H
#define NIMBORA_WORKER_H

typedef void (*WorkFn)(void* job);     // worker thread: the heavy part
typedef void (*FinishFn)(void* job);   // main thread: the swap, the log lines, freeing the job

// Hands a job to the worker (started on first use). work may be NULL: the finish then
// runs once every job handed in before it has finished, which orders a step after them.
void SubmitWork(WorkFn work, FinishFn finish, void* job);
// Main thread, once per logic step: runs the finish of every job whose work is done, in
// order; returns how many. Never waits.
int  PollWorker(void);
// Main thread: waits until every job handed in so far (and any its finishes hand in)
// has been done and finished.
void WaitForWorker(void);
int  WorkerPending(void);              // jobs handed in and not finished yet
// Finishes what was handed in (waiting for it) and ends the thread; the next SubmitWork
// starts it again.
void StopWorker(void);

#endif
