/*
 * Runs one fusion on the fuse executor. Proc copies the frame ids and qualities of the present
 * forms into the send data and has the manager track their extraction results into the same data.
 * End then releases the forms and queues a send task built from that data.
 */
#include "frame_form_fuse_task.h"

#include "KTglobaldef/kttimer.h"
#include "KTglobaldef/log/logstream.h"
#include "frame_form.h"
#include "frame_form_manager.h"

FrameFormFuseTask::FrameFormFuseTask(FrameFormFuse& frameFormFuse) : m_FrameFormFuse(frameFormFuse) {
    m_Cancel.store(false);
    // The task is heap-allocated by the alignment, and m_Delete lets the executor delete it after
    // End.
    m_Delete = true;
}

FrameFormFuseTask::~FrameFormFuseTask() = default;

bool FrameFormFuseTask::IsReady() { return true; }

void FrameFormFuseTask::Proc() {
    const std::string info = m_FrameFormFuse.GetFrameFormInfo();
    LogDebug << "task_trace: frame form fuse, " << info << streamEndl;
    TovraneSpace::MSecDelay delay("Delay");
    FrameFormManager& manager = FrameFormManager::Instance();
    m_SendTaskData.ChannelNum = manager.GetChannelNumber();
    FrameForm* const* forms = m_FrameFormFuse.m_FrameForm;
    // Channel 0's entry is filled only with a channel count above 0 and a present form; otherwise
    // that entry of the send data is left as it was.
    if (m_SendTaskData.ChannelNum > 0 && forms[0] != nullptr) {
        m_SendTaskData.FrameID[0] = static_cast<int32_t>(forms[0]->m_FrameID);
        m_SendTaskData.FrameQuality[0] = forms[0]->m_FrameQuality.load();
    }
    // Channel 1 is skipped on a single-channel setup, where entry 1 of the fuse is null anyway.
    if (m_SendTaskData.ChannelNum != 1 && forms[1] != nullptr) {
        m_SendTaskData.FrameID[1] = static_cast<int32_t>(forms[1]->m_FrameID);
        m_SendTaskData.FrameQuality[1] = forms[1]->m_FrameQuality.load();
    }
    // The tracker writes the fused tracks straight into the send data.
    manager.MonitorFramesFuse(m_FrameFormFuse, m_SendTaskData.FuseTrackResult);
    for (int i = 0; i < 2; ++i) {
        LogDebug << delay << "MonitorFramesFuse,fromIndex=" << i << ",info=" << static_cast<const FrameForm*>(forms[i])
                 << streamEndl;
    }
    LogDebug << "spent_time: fuse time: " << delay.CalInterval() << ", " << info << streamEndl;
}

void FrameFormFuseTask::End() {
    // The send task is given m_SendTaskData and no form, so the forms can be released before it is
    // queued.
    m_FrameFormFuse.Free();
    FrameFormManager::Instance().PutTaskExecutorFuse(new FrameFormSendTask(m_SendTaskData));
}
