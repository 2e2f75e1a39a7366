/*
 * Keeps pending delayed calls in one list sorted by schedule time and guarded by one mutex, and
 * gives out handles that encode a per-queue counter instead of an address. Scheduling stamps a new
 * task with the next id and inserts it in order; Unschedule and Reschedule find a task by a linear
 * id search; Synchronize detaches the due prefix under the lock and runs it after releasing the
 * lock. Initialize must create the mutex before any other call locks it.
 */
#include "command_pipeline/timer_task_queue.h"

#include <new>

#include "osal/cross_platform_utils.h"

namespace {

uint64_t Now() {
    timeval tv {};
    gettimeofday_monotonic(&tv, nullptr);
    return TimevalToUInt64(&tv);
}

// Handles and ids convert through uintptr_t both ways, so the null handle is id 0, which Queue
// never assigns.
uint64_t IdOf(TASK_HANDLE Task) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(Task)); }

TASK_HANDLE HandleOf(uint64_t Id) { return reinterpret_cast<TASK_HANDLE>(static_cast<uintptr_t>(Id)); }

}  // namespace

TimerTaskQueue::TimerTaskQueue() : m_NextTaskId(1) {}

TimerTaskQueue::~TimerTaskQueue() { m_TaskQueue.clear(); }

XXX_RESULT TimerTaskQueue::Initialize() { return m_TaskQueueMutex.Create(nullptr); }

XXX_RESULT TimerTaskQueue::Deinitialize() {
    XXX_RESULT rc = m_TaskQueueMutex.Lock(LinuxMutex::XXX_WAIT_INFINITE);
    if (XXX_FAILED(rc)) {
        return rc;
    }
    CleanupTask();
    m_TaskQueueMutex.Unlock();
    return m_TaskQueueMutex.Destroy();
}

void_t TimerTaskQueue::CleanupTask() {
    for (TaskPtr& task : m_TaskQueue) {
        task->ReleaseResource();
    }
    m_TaskQueue.clear();
}

TASK_HANDLE TimerTaskQueue::Queue(BaseDelayTask* Task) {
    // Called with the lock held.
    if (Task == nullptr) {
        // Null here comes from a failed nothrow allocation; returning before the counter moves
        // leaves no gap in the ids.
        return nullptr;
    }
    uint64_t id = m_NextTaskId++;
    // The counter wraps to 0 after 2^64 ids; taking the next value keeps 0 for the null handle, so
    // success never returns null.
    if (id == 0) {  // 2^64 tasks later: skip the null handle
        id = m_NextTaskId++;
    }
    Task->SetTaskId(id);
    TaskPtr entry(Task);
    InsertTask(entry);
    return HandleOf(id);
}

// Scans back from the end while the previous task is due strictly later, so a task goes after all
// tasks with the same time. Example: times 10, 20, 20, 30 and a new 20 stop after the second 20; a
// task later than all others is appended after one comparison.
void_t TimerTaskQueue::InsertTask(TaskPtr& Task) {
    auto pos = m_TaskQueue.end();
    while (pos != m_TaskQueue.begin()) {
        auto before = std::prev(pos);
        if ((*before)->GetScheduleTime() > Task->GetScheduleTime()) {
            pos = before;
        } else {
            break;
        }
    }
    m_TaskQueue.insert(pos, std::move(Task));
}

TASK_HANDLE TimerTaskQueue::Schedule1(uint64_t RelativeTime, DELAY_TASK_FUNCTION1 TaskFunction,
                                      DELAY_TASK_FUNCTION1 ResourceReleaseFunction, void_t* Argument) {
    return Schedule2(Now() + RelativeTime, RelativeTime, TaskFunction, ResourceReleaseFunction, Argument);
}

TASK_HANDLE TimerTaskQueue::Schedule1(uint64_t RelativeTime, DELAY_TASK_FUNCTION2 TaskFunction,
                                      DELAY_TASK_FUNCTION2 ResourceReleaseFunction, void_t* Argument1,
                                      void_t* Argument2) {
    return Schedule2(Now() + RelativeTime, RelativeTime, TaskFunction, ResourceReleaseFunction, Argument1,
                     Argument2);
}

TASK_HANDLE TimerTaskQueue::Schedule1(uint64_t RelativeTime, DELAY_TASK_FUNCTION3 TaskFunction,
                                      DELAY_TASK_FUNCTION3 ResourceReleaseFunction, void_t* Argument1,
                                      void_t* Argument2, void_t* Argument3) {
    return Schedule2(Now() + RelativeTime, RelativeTime, TaskFunction, ResourceReleaseFunction, Argument1,
                     Argument2, Argument3);
}

TASK_HANDLE TimerTaskQueue::Schedule2(uint64_t SystemTime, uint64_t DelayDuration, DELAY_TASK_FUNCTION1 TaskFunction,
                                      DELAY_TASK_FUNCTION1 ResourceReleaseFunction, void_t* Argument) {
    if (TaskFunction == nullptr) {
        return nullptr;
    }
    // The guard holds the lock until return, covering allocation, id assignment and insertion; if
    // locking fails nothing is allocated.
    XXX_MutexGuard guard(m_TaskQueueMutex);
    if (XXX_FAILED(guard.Result())) {
        return nullptr;
    }
    return Queue(new (std::nothrow)
                     OneParameterDelayTask(SystemTime, DelayDuration, TaskFunction, ResourceReleaseFunction, Argument));
}

TASK_HANDLE TimerTaskQueue::Schedule2(uint64_t SystemTime, uint64_t DelayDuration, DELAY_TASK_FUNCTION2 TaskFunction,
                                      DELAY_TASK_FUNCTION2 ResourceReleaseFunction, void_t* Argument1,
                                      void_t* Argument2) {
    if (TaskFunction == nullptr) {
        return nullptr;
    }
    XXX_MutexGuard guard(m_TaskQueueMutex);
    if (XXX_FAILED(guard.Result())) {
        return nullptr;
    }
    return Queue(new (std::nothrow) TwoParameterDelayTask(SystemTime, DelayDuration, TaskFunction,
                                                          ResourceReleaseFunction, Argument1, Argument2));
}

TASK_HANDLE TimerTaskQueue::Schedule2(uint64_t SystemTime, uint64_t DelayDuration, DELAY_TASK_FUNCTION3 TaskFunction,
                                      DELAY_TASK_FUNCTION3 ResourceReleaseFunction, void_t* Argument1,
                                      void_t* Argument2, void_t* Argument3) {
    if (TaskFunction == nullptr) {
        return nullptr;
    }
    XXX_MutexGuard guard(m_TaskQueueMutex);
    if (XXX_FAILED(guard.Result())) {
        return nullptr;
    }
    return Queue(new (std::nothrow) ThreeParameterDelayTask(SystemTime, DelayDuration, TaskFunction,
                                                            ResourceReleaseFunction, Argument1, Argument2, Argument3));
}

XXX_RESULT TimerTaskQueue::Unschedule(TASK_HANDLE& Task) {
    XXX_MutexGuard guard(m_TaskQueueMutex);
    if (XXX_FAILED(guard.Result())) {
        return guard.Result();
    }
    const uint64_t id = IdOf(Task);
    if (id == 0) {
        return XXX_E_FAIL;
    }
    for (auto it = m_TaskQueue.begin(); it != m_TaskQueue.end(); ++it) {
        // On a match the release function runs while the lock is still held, unlike Synchronize;
        // nulling the caller's handle makes a repeated call fail at the id-0 check.
        if ((*it)->GetTaskId() == id) {
            (*it)->ReleaseResource();
            m_TaskQueue.erase(it);
            Task = nullptr;
            return XXX_OK;
        }
    }
    return XXX_E_FAIL;
}

XXX_RESULT TimerTaskQueue::Reschedule2(TASK_HANDLE& Task, uint64_t SystemTime) {
    XXX_MutexGuard guard(m_TaskQueueMutex);
    if (XXX_FAILED(guard.Result())) {
        return guard.Result();
    }
    const uint64_t id = IdOf(Task);
    if (id == 0) {
        // A null or stale handle changes nothing and still returns XXX_OK.
        return XXX_OK;
    }
    for (auto it = m_TaskQueue.begin(); it != m_TaskQueue.end(); ++it) {
        if ((*it)->GetTaskId() == id) {
            // The owner is moved out before the erase so the task survives removal; id and delay
            // stay, so the caller's handle remains valid.
            TaskPtr task(std::move(*it));
            m_TaskQueue.erase(it);
            task->SetScheduleTime(SystemTime);
            InsertTask(task);
            break;
        }
    }
    return XXX_OK;
}

XXX_RESULT TimerTaskQueue::Reschedule1(TASK_HANDLE& Task, uint64_t RelativeTime) {
    return Reschedule2(Task, Now() + RelativeTime);
}

XXX_RESULT TimerTaskQueue::Synchronize(uint64_t SystemTime) {
    std::list<TaskPtr> due;
    {
        XXX_MutexGuard guard(m_TaskQueueMutex);
        if (XXX_FAILED(guard.Result())) {
            return guard.Result();
        }
        // Example: queued times 5, 10, 15 with SystemTime 10 move 5 and 10 to the local list by
        // splicing nodes, leaving 15 queued.
        while (!m_TaskQueue.empty() && m_TaskQueue.front()->GetScheduleTime() <= SystemTime) {
            due.splice(due.end(), m_TaskQueue, m_TaskQueue.begin());
        }
    }
    // With the lock released, callbacks may schedule or cancel tasks; one added with a time at or
    // before SystemTime waits for the next call.
    for (TaskPtr& task : due) {
        task->Execute();
        task->ReleaseResource();
    }
    return XXX_OK;
}

size_t TimerTaskQueue::GetTaskNumber() {
    XXX_MutexGuard guard(m_TaskQueueMutex);
    return m_TaskQueue.size();
}
