/*
 * Turns one fused tracking result into a PALKTFrameInfo report and hands it to the manager for the
 * A7 controller. The task packs its buffer in its constructor, so it keeps its own copy and no
 * longer needs the task data. Proc sends that buffer and frees it, and the destructor frees
 * whatever is still left. SetObjData fills one report entry from the latest values of a tracking
 * line.
 */
#include "frame_form_send_task.h"

#include <cstring>

#include "KTglobaldef/log/logstream.h"
#include "frame_form_manager.h"

namespace {

// Ids are folded modulo kIdRange so heads and bags never overlap: a head gets 1..kIdRange and a
// bag gets kBuggageIdBase upward. For example, id 1073741825 becomes head 3 (2 + 1) or bag
// 1073741826.
constexpr int32_t kIdRange = 1073741823;        // 0x3FFFFFFF
constexpr int32_t kBuggageIdBase = 1073741824;  // 0x40000000
// Lines whose total length is under 5 are never reported.
constexpr int32_t kMinLineLength = 5;

}  // namespace

bool FrameFormSendTaskData::SetObjData(const obj_tracking_result_t& InObj, PALKTObjType Type, PALKTObjInfo& OutObj) {
    const bool buggage = Type == PALKTObjType_Buggage;
    // Bags take their height from FEATURE, heads from EVENT.POST_PROCESS.
    const std::vector<double>& height = buggage ? InObj.FEATURE.height.val : InObj.EVENT.POST_PROCESS.height.val;
    const std::vector<double>& stable =
        buggage ? InObj.FEATURE.height.stable : InObj.EVENT.POST_PROCESS.height.stable;
    const auto& location = InObj.FEATURE.location.kf_corr;
    const auto& rect = InObj.FEATURE.rect;
    const auto& prob = InObj.FEATURE.prob;
    // When any of these is empty, nothing is written, so the slot stays zeroed and the next line
    // fills it.
    if (height.empty() || stable.empty() || location.empty() || rect.empty() || prob.empty()) {
        return false;
    }
    OutObj.ID = buggage ? InObj.BASE.id % kIdRange + kBuggageIdBase : InObj.BASE.id % kIdRange + 1;
    OutObj.Type = buggage ? PALKTObjType_Buggage : PALKTObjType_Head;
    OutObj.Height = static_cast<int>(height.back());
    OutObj.StableHeight = static_cast<int>(stable.back());
    OutObj.X = static_cast<int>(location.back().x);
    OutObj.Y = static_cast<int>(location.back().y);
    OutObj.TopLeftX = static_cast<int>(rect.back().x_min);
    OutObj.TopLeftY = static_cast<int>(rect.back().y_min);
    OutObj.RightBottomX = static_cast<int>(rect.back().x_max);
    OutObj.RightBottomY = static_cast<int>(rect.back().y_max);
    OutObj.Confidence = prob.back();
    return true;
}

void FrameFormSendTaskData::PackSendTaskData(uint8_t*& SendBuffer) {
    const size_t lines = FuseTrackResult.head_tracking_line.size() + FuseTrackResult.buggage_tracking_line.size();
    // The buffer is sized from the count of every line, which is an upper bound on count, and it
    // is zeroed, so unused slots and fields stay 0.
    SendBuffer = new uint8_t[PalkReportSize(lines)];
    memset(SendBuffer, 0, PalkReportSize(lines));
    auto* info = reinterpret_cast<PALKTFrameInfo*>(SendBuffer);
    const bool two = ChannelNum >= 2;
    info->FrameID1 = FrameID[0];
    info->FrameID2 = two ? FrameID[1] : 0;
    info->FrameQuality1 = FrameQuality[0];
    info->FrameQuality2 = two ? FrameQuality[1] : 0;
    int count = 0;
    const struct {
        const std::vector<obj_tracking_result_t>* lines;
        PALKTObjType type;
    } kinds[] = {{&FuseTrackResult.head_tracking_line, PALKTObjType_Head},
                 {&FuseTrackResult.buggage_tracking_line, PALKTObjType_Buggage}};
    for (const auto& k : kinds) {
        for (const obj_tracking_result_t& line : *k.lines) {
            // Short-circuit: SetObjData writes slot count only for long, enabled lines, and count
            // advances only when it succeeds.
            if (line.BASE.length.total >= kMinLineLength && line.EVENT.POST_PROCESS.enable &&
                SetObjData(line, k.type, info->ObjList[count])) {
                ++count;
            }
        }
    }
    info->ObjCount = count;
    LogDebug << "detect_object: " << info->FrameID1 << "_" << info->FrameID2 << ", object count: " << count
             << streamEndl;
    for (int i = 0; i < count; ++i) {
        LogDebug << "detect_object: " << info->FrameID1 << "_" << info->FrameID2
                 << ", object, id: " << info->ObjList[i].ID << ", type: " << info->ObjList[i].Type << streamEndl;
    }
}

FrameFormSendTask::FrameFormSendTask(FrameFormSendTaskData& TaskData) {
    m_Cancel.store(false);
    m_Delete = true;
    TaskData.PackSendTaskData(m_SendBuffer);
}

FrameFormSendTask::~FrameFormSendTask() { delete[] m_SendBuffer; }

void FrameFormSendTask::Proc() {
    LogDebug << "task_trace: frame form send to A7" << streamEndl;
    FrameFormManager::Instance().SendObjectInfo2A7(reinterpret_cast<PALKTFrameInfo*>(m_SendBuffer));
    // Setting the pointer to null keeps the destructor's delete[] from freeing the buffer twice.
    delete[] m_SendBuffer;
    m_SendBuffer = nullptr;
}
