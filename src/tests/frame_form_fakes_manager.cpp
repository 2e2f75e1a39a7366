// The manager side that a form's tasks reach, faked for the frame form's own tests: every
// member of the manager and of the fuse task that the form sources call (the fuse pair is
// the real one).
#include "frame_form_fakes.h"
#include "frame_form_fuse_task.h"
#include "frame_form_manager.h"

using fffake::Fake;

// Marks the resources ready at construction, without setting any resource up.
FrameFormManager::FrameFormManager() : BaseKTThread("Thread_FrameFormScan", 30, true, 1) {
    m_ResourcesReady = true;
}

FrameFormManager::~FrameFormManager() {}
bool FrameFormManager::Run(uint32_t) { return false; }
bool FrameFormManager::StepBegin() { return true; }
void FrameFormManager::StepEnd() {}

// A function-local static is built once, on the first call, and the language serialises that first
// construction across threads.
FrameFormManager& FrameFormManager::Instance() {
    static FrameFormManager manager;
    return manager;
}

// Records each call in order in the shared fake world and wakes any waiter on its condition
// variable; no failure count is kept here.
void FrameFormManager::UpdateDecodeFailedTimes(int32_t Channel, bool DecodeSucceeded) {
    std::lock_guard<std::mutex> lock(Fake().mutex);
    Fake().decodeCounts.emplace_back(Channel, DecodeSucceeded);
    Fake().changed.notify_all();
}

// The container is read under the fake's mutex, but Delete runs only after that mutex is released.
// Delete runs only when a container exists and no reference is left, and the event is logged
// either way.
void FrameFormManager::DeleteFrameForm(FrameForm* frameForm) {
    FrameFormContainer* container = nullptr;
    {
        std::lock_guard<std::mutex> lock(Fake().mutex);
        container = Fake().containers[frameForm->m_Channel];
    }
    if (container != nullptr && frameForm->m_RefNum.load() == 0) container->Delete(frameForm);
    fffake::AddEvent("delete " + frameForm->m_InfoStr);
}

int32_t FrameFormManager::GetWorkMode() {
    std::lock_guard<std::mutex> lock(Fake().mutex);
    return Fake().workMode;
}

bool FrameFormManager::SendFrameDetectResult(FrameForm* frameForm) {
    fffake::AddEvent("send " + frameForm->m_InfoStr);
    return true;
}

// The script is copied under the lock and called outside it, so the script can take the fake's
// non-recursive mutex itself. With no script, nothing is chosen.
bool FrameFormManager::GetFramesFuse(FrameForm* frameForm, FrameFormFuse& frameFormFuse) {
    std::function<bool(FrameForm*, FrameFormFuse&)> script;
    {
        std::lock_guard<std::mutex> lock(Fake().mutex);
        script = Fake().framesFuse;
    }
    fffake::AddEvent("fuse " + frameForm->m_InfoStr);
    return script ? script(frameForm, frameFormFuse) : false;
}

// On failure the pair is freed here. On success its references pass to the task, whose End frees
// them.
bool FrameFormManager::FuseChosenFrames(FrameForm* frameForm) {
    FrameFormFuse fuse;
    if (!GetFramesFuse(frameForm, fuse)) {
        fuse.Free();
        return false;
    }
    PutTaskExecutorFuse(new FrameFormFuseTask(fuse));
    return true;
}

void FrameFormManager::PutTaskExecutorFuse(BaseTask* task) {
    {
        std::lock_guard<std::mutex> lock(Fake().mutex);
        Fake().fuseTasks.push_back(task);
    }
    fffake::AddEvent("put");
}

namespace {
// An empty slot prints as "-": a pair holding only its first form prints that form's info, then
// "|-".
std::string PairText(const FrameFormFuse& fuse) {
    return (fuse.m_FrameForm[0] ? fuse.m_FrameForm[0]->m_InfoStr : "-") + "|" +
           (fuse.m_FrameForm[1] ? fuse.m_FrameForm[1]->m_InfoStr : "-");
}
}  // namespace

// Takes over the references the alignment added.
FrameFormFuseTask::FrameFormFuseTask(FrameFormFuse& frameFormFuse) : m_FrameFormFuse(frameFormFuse) {
    m_Delete = true;
    fffake::AddEvent("fusetask " + PairText(m_FrameFormFuse));
}

FrameFormFuseTask::~FrameFormFuseTask() {}
// Proc does no fusion; End alone releases the pair, and IsReady lets the executor take the task at
// once.
void FrameFormFuseTask::Proc() {}
void FrameFormFuseTask::End() { m_FrameFormFuse.Free(); }
bool FrameFormFuseTask::IsReady() { return true; }
