#include "taskexecutor.h"

#include <chrono>
#include <thread>

using namespace TovraneSpace;

TaskExecutor::TaskExecutor(const std::string& name)
    : BaseKTThread(name, 30, true, 1), m_TaskDelay(name), m_TaskCounter(name) {}

bool TaskExecutor::PutIn(BaseTask* task) {
    if (task == nullptr) return false;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Tasks.push_back(task);
    }
    m_Added.notify_one();
    return true;
}

size_t TaskExecutor::Size() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Tasks.size();
}

BaseTask* TaskExecutor::GetTask() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (auto it = m_Tasks.begin(); it != m_Tasks.end(); ++it) {
        BaseTask* task = *it;
        if (task->IsReady() || task->m_Cancel.load()) {
            m_Tasks.erase(it);
            return task;
        }
    }
    return nullptr;
}

bool TaskExecutor::Run(uint32_t /*index*/) {
    BaseTask* task = GetTask();
    if (task == nullptr) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        if (!m_Tasks.empty()) {
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            m_Added.wait_for(lock, std::chrono::milliseconds(100), [this] { return !m_Tasks.empty() || !m_Run; });
        }
        return true;
    }
    RunTask(task);
    return true;
}

size_t TaskExecutor::RunReadyTasks() {
    size_t count = 0;
    while (BaseTask* task = GetTask()) {
        RunTask(task);
        ++count;
    }
    return count;
}

void TaskExecutor::DropTasks() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (BaseTask* task : m_Tasks) {
        if (task->m_Delete) delete task;
    }
    m_Tasks.clear();
}

void TaskExecutor::RunTask(BaseTask* task) {
    if (!task->m_Cancel.load()) {
        m_TaskDelay.Reset();
        task->Proc();
        m_TaskCounter.Count(static_cast<unsigned long>(m_TaskDelay.CalInterval()));
    }
    // The flag is read before End: a task that does not delete itself may live in an
    // object that its End hands on to be freed (a frame form's last task), so the task is
    // not touched after its End.
    const bool deleteTask = task->m_Delete;
    task->End();
    if (deleteTask) delete task;
}

void TaskExecutor::PreExit() {
    {
        // Under the lock: a worker between its look at m_Run and its wait still gets the word.
        std::lock_guard<std::mutex> lock(m_Mutex);
        BaseKTThread::PreExit();
    }
    m_Added.notify_all();
}

void TaskExecutor::SecLoop() {
    PalkCounter::CounterLog(m_TaskCounter);
    m_TaskCounter.OutStatPer(GetCounterPrintSec());
}
