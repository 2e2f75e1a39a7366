/*
 * Defines the delayed calls that the timer queue holds: an abstract base keeping an absolute
 * schedule time, the requested delay and a queue-assigned id, and three task kinds that bind a
 * work function and a release function to one, two or three untyped arguments. The queue runs
 * Execute when a task is due and ReleaseResource after it runs or when it is cancelled, so the
 * release function is where a caller frees what the arguments point to.
 */
#pragma once

#include "osal/xxx_type_definitions.h"

// Shared by the work and the release function of a task kind; both receive the stored arguments
// unchanged, in the order given at construction.
typedef void_t (*DELAY_TASK_FUNCTION1)(void_t* Argument);
typedef void_t (*DELAY_TASK_FUNCTION2)(void_t* Argument1, void_t* Argument2);
typedef void_t (*DELAY_TASK_FUNCTION3)(void_t* Argument1, void_t* Argument2, void_t* Argument3);

// A key for one scheduled task: it carries the task's unique id (never an address,
// never dereferenced), so a stale handle can never name a later task.
typedef void_t* TASK_HANDLE;

// One delayed call. Times are microseconds of the monotonic clock.
class BaseDelayTask {
public:
    virtual ~BaseDelayTask() = default;
    virtual XXX_RESULT Execute() = 0;
    virtual XXX_RESULT ReleaseResource() = 0;

    // 0 when SystemTime is at or after the schedule time, XXX_E_FAIL before.
    XXX_RESULT Synchronize(uint64_t SystemTime) const {
        // Inclusive: with a schedule time of 1000, SystemTime 1000 gives XXX_OK and 999 gives
        // XXX_E_FAIL.
        return SystemTime >= m_ScheduleTime ? XXX_OK : XXX_E_FAIL;
    }

    // All five comparisons look only at the schedule time, so two distinct tasks due at the same
    // time compare equal; identity is carried by the id.
    boolean_t operator>(const BaseDelayTask& Other) const { return m_ScheduleTime > Other.m_ScheduleTime; }
    boolean_t operator<(const BaseDelayTask& Other) const { return m_ScheduleTime < Other.m_ScheduleTime; }
    boolean_t operator==(const BaseDelayTask& Other) const { return m_ScheduleTime == Other.m_ScheduleTime; }
    boolean_t operator>=(const BaseDelayTask& Other) const { return m_ScheduleTime >= Other.m_ScheduleTime; }
    boolean_t operator<=(const BaseDelayTask& Other) const { return m_ScheduleTime <= Other.m_ScheduleTime; }

    uint64_t GetScheduleTime() const { return m_ScheduleTime; }
    // Only assigns; the queue moves a queued task by removing it before calling this and
    // reinserting it after.
    void_t SetScheduleTime(uint64_t ScheduleTime) { m_ScheduleTime = ScheduleTime; }
    uint64_t GetDelayDuration() const { return m_DelayDuration; }

    // The id the queue gave this task (0 before it was queued).
    uint64_t GetTaskId() const { return m_TaskId; }
    void_t SetTaskId(uint64_t TaskId) { m_TaskId = TaskId; }

protected:
    // Protected, so only the concrete task kinds are built; the id stays 0, a value the queue
    // never hands out, until the queue assigns one.
    BaseDelayTask(uint64_t ScheduleTime, uint64_t DelayDuration)
        : m_ScheduleTime(ScheduleTime), m_DelayDuration(DelayDuration), m_TaskId(0) {}

    uint64_t m_ScheduleTime;
    uint64_t m_DelayDuration;

private:
    uint64_t m_TaskId;
};

// A null work or release function is allowed and skipped; the task itself never frees or
// dereferences its arguments.
class OneParameterDelayTask : public BaseDelayTask {
public:
    OneParameterDelayTask(uint64_t ScheduleTime, uint64_t DelayDuration, DELAY_TASK_FUNCTION1 TaskFunction,
                          DELAY_TASK_FUNCTION1 ResourceReleaseFunction, void_t* Argument)
        : BaseDelayTask(ScheduleTime, DelayDuration),
          m_TaskFunction(TaskFunction),
          m_ResourceReleaseFunction(ResourceReleaseFunction),
          m_Argument(Argument) {}
    // XXX_OK whether or not a function ran; a callback cannot report failure through this result.
    XXX_RESULT Execute() override {
        if (m_TaskFunction != nullptr) {
            m_TaskFunction(m_Argument);
        }
        return XXX_OK;
    }
    XXX_RESULT ReleaseResource() override {
        if (m_ResourceReleaseFunction != nullptr) {
            m_ResourceReleaseFunction(m_Argument);
        }
        return XXX_OK;
    }

private:
    DELAY_TASK_FUNCTION1 m_TaskFunction;
    DELAY_TASK_FUNCTION1 m_ResourceReleaseFunction;
    void_t* m_Argument;
};

class TwoParameterDelayTask : public BaseDelayTask {
public:
    TwoParameterDelayTask(uint64_t ScheduleTime, uint64_t DelayDuration, DELAY_TASK_FUNCTION2 TaskFunction,
                          DELAY_TASK_FUNCTION2 ResourceReleaseFunction, void_t* Argument1, void_t* Argument2)
        : BaseDelayTask(ScheduleTime, DelayDuration),
          m_TaskFunction(TaskFunction),
          m_ResourceReleaseFunction(ResourceReleaseFunction),
          m_Argument1(Argument1),
          m_Argument2(Argument2) {}
    XXX_RESULT Execute() override {
        if (m_TaskFunction != nullptr) {
            m_TaskFunction(m_Argument1, m_Argument2);
        }
        return XXX_OK;
    }
    XXX_RESULT ReleaseResource() override {
        if (m_ResourceReleaseFunction != nullptr) {
            m_ResourceReleaseFunction(m_Argument1, m_Argument2);
        }
        return XXX_OK;
    }

private:
    DELAY_TASK_FUNCTION2 m_TaskFunction;
    DELAY_TASK_FUNCTION2 m_ResourceReleaseFunction;
    void_t* m_Argument1;
    void_t* m_Argument2;
};

class ThreeParameterDelayTask : public BaseDelayTask {
public:
    ThreeParameterDelayTask(uint64_t ScheduleTime, uint64_t DelayDuration, DELAY_TASK_FUNCTION3 TaskFunction,
                            DELAY_TASK_FUNCTION3 ResourceReleaseFunction, void_t* Argument1, void_t* Argument2,
                            void_t* Argument3)
        : BaseDelayTask(ScheduleTime, DelayDuration),
          m_TaskFunction(TaskFunction),
          m_ResourceReleaseFunction(ResourceReleaseFunction),
          m_Argument1(Argument1),
          m_Argument2(Argument2),
          m_Argument3(Argument3) {}
    XXX_RESULT Execute() override {
        if (m_TaskFunction != nullptr) {
            m_TaskFunction(m_Argument1, m_Argument2, m_Argument3);
        }
        return XXX_OK;
    }
    XXX_RESULT ReleaseResource() override {
        if (m_ResourceReleaseFunction != nullptr) {
            m_ResourceReleaseFunction(m_Argument1, m_Argument2, m_Argument3);
        }
        return XXX_OK;
    }

private:
    DELAY_TASK_FUNCTION3 m_TaskFunction;
    DELAY_TASK_FUNCTION3 m_ResourceReleaseFunction;
    void_t* m_Argument1;
    void_t* m_Argument2;
    void_t* m_Argument3;
};
