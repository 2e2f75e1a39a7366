/*
 * Releases one fusion's chosen forms back to the manager and builds their info text, channel 0
 * first.
 */
#include "frame_form_fuse.h"

#include "frame_form.h"
#include "frame_form_manager.h"

void FrameFormFuse::Free() {
    for (FrameForm* form : m_FrameForm) {
        if (form == nullptr) continue;
        // The reference is dropped first because the manager deletes only a form that has none
        // left.
        form->DelRef();
        FrameFormManager::Instance().DeleteFrameForm(form);
    }
}

std::string FrameFormFuse::GetFrameFormInfo() {
    std::string text;
    for (FrameForm* form : m_FrameForm) {
        if (form != nullptr) text += form->m_InfoStr + " ";
    }
    return text;
}
