#pragma once

// The live frame forms of one channel, keyed by frame id, and the forms unmapped and
// waiting to be freed.
//
//   GetAndNew     (receive threads, through the manager) finds or creates a frame id's form;
//   GetTimeOut    (scan thread) lists timed-out and decode-hung forms;
//   Delete        (executors and scan thread) unmaps a form into the wait list;
//   GetWaitFree   (scan thread) takes the wait list;
//   TakeAll       (the manager's end) takes every form, mapped or waiting;
//   GetOldestForm, ClearAllForm, Size (alignment) choose and consume fusion candidates.
// The container maps forms but never destroys them: the manager frees what GetWaitFree
// hands over. m_Mutex guards the map and the save spacing, m_WaitMutex the wait list; no
// operation holds both, nor calls another container operation under a lock.

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>

#include "frame_form.h"

class FrameFormContainer {
public:
    FrameFormContainer() = default;
    FrameFormContainer(const FrameFormContainer&) = delete;
    FrameFormContainer& operator=(const FrameFormContainer&) = delete;

    void SetInfo(int32_t Channel, bool SaveInferImage);

    // The frame id's form, created (bnew set to true) when absent; bnew is left untouched
    // otherwise. Of the new forms, one in any FRAME_FORM_SAVE_SPACING_MSEC (monotonic) may
    // save the debug detection image, when the channel saves at all. With TakeReference,
    // the form's reference is added under the map's lock: a caller that uses the form after
    // the lock is released holds it, so the form can be neither deleted nor freed under it
    // (an existing form may have no task reference left), and drops it with
    // CallBackTaskEnd when done.
    FrameForm* GetAndNew(bool& bnew, int32_t Channel, uint64_t FrameID, HorizonVideoDecoder& H264FrameDecoder,
                         HorizonDnnClassifier& ObjectClassifier, TessanTracker& Tracker,
                         rtspcomponent::RtspServer*& RtspServer, int32_t RtspMediaType, DataCollecter* Collecter,
                         bool TakeReference = false);
    // Appends the timed-out forms to the first list and the decode-hung ones to the second
    // (a form can be in both), in ascending frame id.
    void GetTimeOut(std::list<FrameForm*>& TimeOutForms, std::list<FrameForm*>& DecodeTimeOutForms);
    // Moves the wait list to the end of the caller's list.
    void GetWaitFree(std::list<FrameForm*>& WaitFreeForms);
    // At the manager's end, no thread using forms any more: unmaps every form and moves it,
    // then the wait list, to the end of the caller's list.
    void TakeAll(std::list<FrameForm*>& Forms);
    // Unmaps the form into the wait list; an error line, and nothing changed, when its frame
    // id is not mapped or is mapped to another form. The reference count is the caller's.
    void Delete(FrameForm* frameForm);
    // Delete, when the form's reference count is 0 under the map's lock (the lock under
    // which GetOldestForm adds its reference); false, and nothing changed, otherwise.
    bool DeleteUnreferenced(FrameForm* frameForm);
    size_t Size();
    // The fusion candidate with the smallest time stamp (on a tie the lower frame id): not
    // yet consumed, time stamp set, extraction result ready. Null when there is none. With
    // TakeReference, the form's reference is added under the map's lock.
    FrameForm* GetOldestForm(bool TakeReference = false);
    // Marks every mapped form consumed by the alignment.
    void ClearAllForm();
    // Cancels the tasks of every mapped form.
    void CancelAllForm();
    // The map as debug lines.
    void PrintInfo();

private:
    // Delete's work; the caller holds m_Mutex through Unmap.
    bool Unmap(FrameForm* frameForm, bool OnlyUnreferenced);

    int32_t m_ChannelIndex = 0;
    bool m_SaveInferImage = false;
    bool m_SavedInferImage = false;        // a form was allowed to save since start
    uint64_t m_LastSaveInferImageTime = 0;  // monotonic time of that form
    std::map<uint64_t, FrameForm*> m_FrameFormMap;
    std::mutex m_Mutex;
    std::list<FrameForm*> m_WaitFreeLst;
    std::mutex m_WaitMutex;
};

// Spacing of the forms of one channel that may save the debug detection image.
constexpr uint64_t FRAME_FORM_SAVE_SPACING_MSEC = 3000;
