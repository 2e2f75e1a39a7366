#pragma once

#include <list>

#include "command_pipeline/base_delay_task.h"
#include "osal/linux_mutex.h"
#include "osal/xxx_memory.h"

// One-shot delayed calls on the monotonic clock (µs), pumped by its owner with
// Synchronize(now). No thread of its own; every public operation may be called
// from several threads once Initialize has succeeded.
//
// A TASK_HANDLE carries the task's unique 64-bit id: after the task has run or has
// been unscheduled the handle is stale, and Unschedule/Reschedule of it find nothing
// (they never reach a later task).
class TimerTaskQueue {
public:
    TimerTaskQueue();
    // Deletes the tasks left without calling their release functions; the owner
    // calls Deinitialize first.
    ~TimerTaskQueue();
    TimerTaskQueue(const TimerTaskQueue&) = delete;
    TimerTaskQueue& operator=(const TimerTaskQueue&) = delete;

    XXX_RESULT Initialize();
    // Releases (ReleaseResource) and deletes every pending task, destroys the lock.
    XXX_RESULT Deinitialize();

    // Due in RelativeTime µs from now. Null handle when locking or allocation fails
    // or TaskFunction is null.
    TASK_HANDLE Schedule1(uint64_t RelativeTime, DELAY_TASK_FUNCTION1 TaskFunction,
                          DELAY_TASK_FUNCTION1 ResourceReleaseFunction, void_t* Argument);
    TASK_HANDLE Schedule1(uint64_t RelativeTime, DELAY_TASK_FUNCTION2 TaskFunction,
                          DELAY_TASK_FUNCTION2 ResourceReleaseFunction, void_t* Argument1, void_t* Argument2);
    TASK_HANDLE Schedule1(uint64_t RelativeTime, DELAY_TASK_FUNCTION3 TaskFunction,
                          DELAY_TASK_FUNCTION3 ResourceReleaseFunction, void_t* Argument1, void_t* Argument2,
                          void_t* Argument3);
    // Due at SystemTime (absolute µs); DelayDuration is kept for information.
    TASK_HANDLE Schedule2(uint64_t SystemTime, uint64_t DelayDuration, DELAY_TASK_FUNCTION1 TaskFunction,
                          DELAY_TASK_FUNCTION1 ResourceReleaseFunction, void_t* Argument);
    TASK_HANDLE Schedule2(uint64_t SystemTime, uint64_t DelayDuration, DELAY_TASK_FUNCTION2 TaskFunction,
                          DELAY_TASK_FUNCTION2 ResourceReleaseFunction, void_t* Argument1, void_t* Argument2);
    TASK_HANDLE Schedule2(uint64_t SystemTime, uint64_t DelayDuration, DELAY_TASK_FUNCTION3 TaskFunction,
                          DELAY_TASK_FUNCTION3 ResourceReleaseFunction, void_t* Argument1, void_t* Argument2,
                          void_t* Argument3);

    // Cancels a queued task: its release function runs (under the lock), the task is
    // deleted and Task becomes null. XXX_E_FAIL (Task unchanged) when it is not queued.
    XXX_RESULT Unschedule(TASK_HANDLE& Task);
    // Moves a queued task to SystemTime (after the tasks due at the same time);
    // 0 also when the task is not queued.
    XXX_RESULT Reschedule2(TASK_HANDLE& Task, uint64_t SystemTime);
    XXX_RESULT Reschedule1(TASK_HANDLE& Task, uint64_t RelativeTime);

    // Runs every task due at SystemTime, in time order (equal times first-in,
    // first-out): Execute, then ReleaseResource, outside the lock.
    XXX_RESULT Synchronize(uint64_t SystemTime);

    // Number of pending tasks.
    size_t GetTaskNumber();

private:
    typedef SafePtr<BaseDelayTask, DefaultObjectDeleter> TaskPtr;

    TASK_HANDLE Queue(BaseDelayTask* Task);
    void_t InsertTask(TaskPtr& Task);
    void_t CleanupTask();

    std::list<TaskPtr> m_TaskQueue;
    XXX_Mutex m_TaskQueueMutex;
    uint64_t m_NextTaskId;
};
