/*
 * Keeps one channel's frame forms in a frame-id map guarded by m_Mutex. Forms taken out of the map
 * but not yet freed go on a wait list guarded by m_WaitMutex. Forms enter through GetAndNew and
 * are picked for fusion through GetOldestForm. They leave the map through Delete or
 * DeleteUnreferenced into the wait list, which GetWaitFree or TakeAll hand to the caller.
 * References asked for with TakeReference are added while the map lock is held, so
 * DeleteUnreferenced, which checks the count under that same lock, always sees them.
 */
#include "frame_forms_container.h"

#include "counter/palkcounter.h"

void FrameFormContainer::SetInfo(int32_t Channel, bool SaveInferImage) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_ChannelIndex = Channel;
    m_SaveInferImage = SaveInferImage;
}

FrameForm* FrameFormContainer::GetAndNew(bool& bnew, int32_t Channel, uint64_t FrameID,
                                         HorizonVideoDecoder& H264FrameDecoder, HorizonDnnClassifier& ObjectClassifier,
                                         TessanTracker& Tracker, rtspcomponent::RtspServer*& RtspServer,
                                         int32_t RtspMediaType, DataCollecter* Collecter, bool TakeReference) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto found = m_FrameFormMap.find(FrameID);
    if (found != m_FrameFormMap.end()) {
        // An existing form is returned as it is. bnew is not written in this case, so the caller
        // must set it to false before the call.
        if (TakeReference) found->second->AddRef();
        return found->second;
    }
    bool save = false;
    if (m_SaveInferImage) {
        const uint64_t now = GetMonotonicTime();
        // The monotonic clock is used, so a wall-clock change cannot stall or bunch the spacing.
        // With 3000 ms spacing, forms created at 1000, 2500 and 4000 ms save at 1000 and 4000
        // only. The first form since start always saves.
        if (!m_SavedInferImage || now - m_LastSaveInferImageTime >= FRAME_FORM_SAVE_SPACING_MSEC) {
            save = true;
            m_SavedInferImage = true;
            m_LastSaveInferImageTime = now;
        }
    }
    FrameForm* form = new FrameForm(Channel, FrameID, H264FrameDecoder, ObjectClassifier, Tracker, RtspServer,
                                    RtspMediaType, save, Collecter);
    // The reference is added under the lock, before any other thread can look the form up.
    if (TakeReference) form->AddRef();
    m_FrameFormMap[FrameID] = form;
    bnew = true;
    return form;
}

void FrameFormContainer::GetTimeOut(std::list<FrameForm*>& TimeOutForms, std::list<FrameForm*>& DecodeTimeOutForms) {
    // The time is read once before locking, so every form in the pass is judged against the same
    // instant.
    const uint64_t now = GetMonotonicTime();
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (auto& entry : m_FrameFormMap) {
        FrameForm* form = entry.second;
        if (form->IsTimeOut(now)) {
            TimeOutForms.push_back(form);
        }
        if (form->IsDecodeTimeout(now)) {
            DecodeTimeOutForms.push_back(form);
        }
    }
}

void FrameFormContainer::GetWaitFree(std::list<FrameForm*>& WaitFreeForms) {
    std::lock_guard<std::mutex> lock(m_WaitMutex);
    // splice moves the list nodes without copying them and leaves the wait list empty.
    WaitFreeForms.splice(WaitFreeForms.end(), m_WaitFreeLst);
}

void FrameFormContainer::TakeAll(std::list<FrameForm*>& Forms) {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (auto& entry : m_FrameFormMap) Forms.push_back(entry.second);
        m_FrameFormMap.clear();
    }
    // The map lock is already released here, so the two locks are never held together.
    GetWaitFree(Forms);
}

void FrameFormContainer::Delete(FrameForm* frameForm) { Unmap(frameForm, false); }

bool FrameFormContainer::DeleteUnreferenced(FrameForm* frameForm) { return Unmap(frameForm, true); }

bool FrameFormContainer::Unmap(FrameForm* frameForm, bool OnlyUnreferenced) {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        auto found = m_FrameFormMap.find(frameForm->m_FrameID);
        if (found == m_FrameFormMap.end()) {
            LogError << "ERROR, cannot find frame form(channel" << frameForm->m_Channel << " frameid("
                     << frameForm->m_FrameID << ")) from container map" << streamEndl;
            // A form that is not mapped reports true, as if it had been deleted, although nothing
            // changed.
            return true;
        }
        if (found->second != frameForm) {
            LogError << "ERROR, cannot find frame form(channel" << frameForm->m_Channel << " frameid("
                     << frameForm->m_FrameID << ")) is not the same as form from container map" << streamEndl;
            return true;
        }
        // The count is read under the map lock, the same lock under which GetAndNew and
        // GetOldestForm add references. So no reference can appear between this check and the
        // erase.
        if (OnlyUnreferenced && frameForm->m_RefNum.load() != 0) {
            return false;
        }
        m_FrameFormMap.erase(found);
    }
    // A form without data has no live time to count.
    const uint64_t generated = frameForm->m_GenerateClock.load();
    const uint64_t live = generated != 0 ? GetMonotonicTime() - generated : 0;
    LogDebug << "spent_time total: channel" << frameForm->m_Channel + 1 << " frame form delete, live time: " << live
             << ", " << frameForm->m_InfoStr << streamEndl;
    // Counting and logging run after the map lock is released; only the wait-list push takes the
    // second lock.
    TovraneSpace::PalkCounter::Instance().m_Framelive.Count(live);
    std::lock_guard<std::mutex> lock(m_WaitMutex);
    m_WaitFreeLst.push_back(frameForm);
    return true;
}

size_t FrameFormContainer::Size() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_FrameFormMap.size();
}

FrameForm* FrameFormContainer::GetOldestForm(bool TakeReference) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    FrameForm* oldest = nullptr;
    for (auto& entry : m_FrameFormMap) {
        FrameForm* form = entry.second;
        // Skips forms that are already consumed, forms whose extraction result is not ready, and
        // forms without a time stamp yet (0).
        if (form->m_MonitorFuseReadyFlag.load() || !form->m_MonitorFrameDetectReadyFlag.load() ||
            form->m_Timestamp.load() == 0) {
            continue;
        }
        if (oldest == nullptr || form->m_Timestamp.load() < oldest->m_Timestamp.load()) {
            oldest = form;
        }
    }
    if (oldest != nullptr && TakeReference) oldest->AddRef();
    return oldest;
}

void FrameFormContainer::CancelAllForm() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (auto& entry : m_FrameFormMap) {
        // Only the tasks are cancelled; the forms stay mapped until their ends delete them.
        entry.second->CancelTask();
    }
}

void FrameFormContainer::ClearAllForm() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (auto& entry : m_FrameFormMap) {
        // This only sets the consumed flag; the forms stay in the map until they are deleted.
        entry.second->m_MonitorFuseReadyFlag.store(true);
    }
}

void FrameFormContainer::PrintInfo() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    LogDebug << "frame form container, channel: " << m_ChannelIndex << ", start print info" << streamEndl;
    for (auto& entry : m_FrameFormMap) {
        FrameForm* form = entry.second;
        // Flags print in this order: depth, colour, boxes, extraction done.
        LogDebug << "frame form container, channel: " << m_ChannelIndex << ", sn: " << form->m_FrameID
                 << ", flags: " << (form->m_DepthFrameReadyFlag.load() ? 1 : 0) << ":"
                 << (form->m_RgbFrameReadyFlag.load() ? 1 : 0) << ":" << (form->m_X3ObjInfoReadyFlag.load() ? 1 : 0)
                 << ":" << (form->m_MonitorFrameDetectReadyFlag.load() ? 1 : 0) << streamEndl;
    }
    LogDebug << "frame form container, channel: " << m_ChannelIndex << ", end print info" << streamEndl;
}
