#pragma once

// Task executors: one watchdogged worker thread that runs the tasks handed to it, the
// first ready (or cancelled) one in insertion order at every pass. With tasks waiting but
// none ready the worker looks again after 1 ms (readiness comes from other threads' flags);
// with none at all it sleeps until PutIn wakes it (at most 100 ms, so that it sees a stop),
// so that ten idle executors cost next to nothing.

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <string>

#include "KTglobaldef/basektthread.h"
#include "counter/palkcounter.h"

// A unit of work. The owner may cancel it from any thread; a cancelled task gets its
// End without its Proc. With m_Delete set, the executor deletes it after End.
class BaseTask {
public:
    virtual ~BaseTask() = default;
    // The work step, on the executor's worker thread.
    virtual void Proc() = 0;
    // The end step, after Proc or alone when cancelled.
    virtual void End() = 0;
    // Whether the task may run now. Called under the executor's lock: quick, and never
    // back into the same executor.
    virtual bool IsReady() = 0;

    std::atomic<bool> m_Cancel{false};
    bool m_Delete = false;
};

class TaskExecutor : public TovraneSpace::BaseKTThread {
public:
    explicit TaskExecutor(const std::string& name);
    TaskExecutor(const TaskExecutor&) = delete;
    TaskExecutor& operator=(const TaskExecutor&) = delete;

    // Appends the task (any thread); a null task is refused (false).
    bool PutIn(BaseTask* task);
    size_t Size();
    // Takes out the first task that is ready or cancelled, or answers null.
    BaseTask* GetTask();
    // Runs on the calling thread, as the worker would, every task that is ready or
    // cancelled (also those that become so meanwhile) until none is; the number run. For
    // programs that drive the tasks themselves instead of the worker (fuzz targets, tests).
    size_t RunReadyTasks();
    // At the program's end, the worker joined: forgets every queued task, deleting those
    // that delete themselves, without Proc or End; the others are their owners'. Call it
    // while those owners still live.
    void DropTasks();
    // The statistics report of the work steps, once a period.
    void SecLoop() override;
    // Stops the worker, waking it when it sleeps on an empty list.
    void PreExit() override;

    TovraneSpace::CounterProcDelay& Counter() { return m_TaskCounter; }

protected:
    bool Run(uint32_t index) override;

private:
    // Proc (unless cancelled), End, and the delete when the task asks for it.
    void RunTask(BaseTask* task);

    std::list<BaseTask*> m_Tasks;
    std::mutex m_Mutex;
    std::condition_variable m_Added;  // a task was put in, or the worker is to stop
    TovraneSpace::MSecDelay m_TaskDelay;
    TovraneSpace::CounterProcDelay m_TaskCounter;
};
