/*
 * Carries one sensor frame through the pipeline. The depth image and the H.264 image are each
 * stored once, and the first of them stamps the frame's generation time. The H.264 image is
 * decoded to I420 and converted to packed 3-byte RGB. The detector fills the object list from RGB,
 * and the tracker combines depth, RGB and those objects into head and luggage lists;
 * alternatively, a tracker result given as text is stored directly. Atomic ready flags mark each
 * finished stage, and the time-out checks compare monotonic stamps against the Now passed in. A
 * process-wide count of live forms and text renderers for logs sit beside the class.
 */
#include "frame_form.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>

#include <libyuv/convert_argb.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "osal/data_root.h"
#include "vrd_code.h"

namespace {
// Forms constructed minus forms destroyed, over all instances; relaxed ordering suffices because
// only the count itself is ever read (Alive).
std::atomic<int64_t> g_AliveForms{0};
}  // namespace

// Frees any earlier buffer and gets an uninitialised one of Size bytes; a Size of 0 still yields a
// non-null pointer, so an empty image counts as stored.
void ImageForm::Allocate(uint32_t Size) {
    delete[] ImagePtr;
    ImagePtr = new uint8_t[Size];
    ImageSize = Size;
}

// Every stamp starts at 0 and every flag false, which the time-out checks read as not started.
// RtspServer is held as a reference to a pointer, so the server in place at send time is used.
FrameForm::FrameForm(int32_t Channel, uint64_t FrameID, HorizonVideoDecoder& H264FrameDecoder,
                     HorizonDnnClassifier& ObjectClassifier, TessanTracker& Tracker,
                     rtspcomponent::RtspServer*& RtspServer, int32_t RtspMediaType, bool SaveInferImage,
                     DataCollecter* Collecter)
    : m_Channel(Channel),
      m_FrameID(FrameID),
      m_FrameQuality(0),
      m_Timestamp(0),
      m_TimestampClock(0),
      m_GenerateTimestamp(0),
      m_DecodeStartTimestamp(0),
      m_GenerateClock(0),
      m_DecodeStartClock(0),
      m_DepthFrameReadyFlag(false),
      m_H264FrameReadyFlag(false),
      m_RgbFrameReadyFlag(false),
      m_X3ObjInfoReadyFlag(false),
      m_MonitorFrameDetectReadyFlag(false),
      m_MonitorFuseReadyFlag(false),
      m_SaveInferImage(SaveInferImage),
      m_DataCollecter(Collecter),
      m_H264FrameDecoder(H264FrameDecoder),
      m_ObjectClassifier(ObjectClassifier),
      m_Tracker(Tracker),
      m_RtspServer(RtspServer),
      m_RtspMediaType(RtspMediaType),
      m_RefNum(0),
      m_TaskDecode(this),
      m_TaskInference(this),
      m_TaskMonitor(this),
      m_TaskRTSP(this),
      m_TaskSetFrameDetectResultFinish(this) {
    // Builds "<channel>_<frame id>" for log lines, e.g. channel 1 and frame 42 give "1_42"; 64
    // bytes hold the longest int and 64-bit value.
    char info[64];
    snprintf(info, sizeof(info), "%d_%llu", Channel, static_cast<unsigned long long>(FrameID));
    m_InfoStr = info;
    g_AliveForms.fetch_add(1, std::memory_order_relaxed);
}

FrameForm::~FrameForm() { g_AliveForms.fetch_sub(1, std::memory_order_relaxed); }

int64_t FrameForm::Alive() { return g_AliveForms.load(std::memory_order_relaxed); }

// False until a generation stamp exists, when Now is not after it, or while the elapsed time is
// below FRAME_FORM_TIMEOUT_MSEC; Now must be monotonic milliseconds, as m_GenerateClock is.
// Example: generated at 5000 and Now at 5000 + FRAME_FORM_TIMEOUT_MSEC gives true.
bool FrameForm::IsTimeOut(const uint64_t& Now) {
    const uint64_t generated = m_GenerateClock.load();
    if (generated == 0 || Now <= generated || Now - generated < FRAME_FORM_TIMEOUT_MSEC) {
        return false;
    }
    LogDebug << "frame form timeout, channel: " << m_Channel << ", sn: " << m_FrameID
             << ", form generate time: " << m_GenerateTimestamp.load() << streamEndl;
    return true;
}

// m_DecodeStartClock is non-zero only while the decoder call is running, so this reports a decode
// call that has hung; a finished decode, including a failed one, always gives false.
bool FrameForm::IsDecodeTimeout(const uint64_t& Now) {
    if (m_RgbFrameReadyFlag.load()) {
        return false;
    }
    const uint64_t started = m_DecodeStartClock.load();
    if (started == 0 || Now <= started || Now - started < FRAME_FORM_DECODE_TIMEOUT_MSEC) {
        return false;
    }
    LogError << "frame form decode timeout, channel: " << m_Channel << ", sn: " << m_FrameID
             << ", decode start time: " << m_DecodeStartTimestamp.load() << ", current time: " << GetTime()
             << ", form generate time: " << m_GenerateTimestamp.load() << streamEndl;
    return true;
}

// These only adjust the count; nothing in them deletes the form at zero.
void FrameForm::AddRef() { m_RefNum.fetch_add(1); }

void FrameForm::DelRef() { m_RefNum.fetch_sub(1); }

void FrameForm::DelRef(int32_t Count) { m_RefNum.fetch_sub(static_cast<uint32_t>(Count)); }

// IsCancle reports any one of the five flags, so cancelling a single task elsewhere also reads as
// a cancelled form.
void FrameForm::CancelTask() {
    m_TaskDecode.m_Cancel.store(true);
    m_TaskInference.m_Cancel.store(true);
    m_TaskMonitor.m_Cancel.store(true);
    m_TaskRTSP.m_Cancel.store(true);
    m_TaskSetFrameDetectResultFinish.m_Cancel.store(true);
}

bool FrameForm::IsCancle() {
    return m_TaskDecode.m_Cancel.load() || m_TaskInference.m_Cancel.load() || m_TaskMonitor.m_Cancel.load() ||
           m_TaskRTSP.m_Cancel.load() || m_TaskSetFrameDetectResultFinish.m_Cancel.load();
}

// Monotonic, so the measured durations do not jump when the wall clock is set.
uint64_t FrameForm::GetCurrentTime() {
    // Only ever used for a duration.
    return GetMonotonicTime();
}

// Appends one box per object, in input order, without clearing CnnObjects.
void FrameForm::ConvertObjectList(const std::vector<tagVrdObjectInfo>& ObjectInfo,
                                  std::vector<cnn_object_t>& CnnObjects) {
    for (const tagVrdObjectInfo& info : ObjectInfo) {
        cnn_object_t box;
        box.type = static_cast<cnn_object_type_t>(info.Type);
        box.confidence = info.Confidence;
        box.top = info.Rect.Top;
        box.left = info.Rect.Left;
        box.bottom = info.Rect.Bottom;
        box.right = info.Rect.Right;
        CnnObjects.push_back(box);
    }
}

// Only the first store of depth or H.264 data sets the generation stamps; the compare-exchange
// from 0 lets exactly one of two concurrent callers win. Until the winner stores the clock,
// IsTimeOut still sees 0.
void FrameForm::StampFirstData(uint64_t WallNow) {
    uint64_t unset = 0;
    if (m_GenerateTimestamp.compare_exchange_strong(unset, WallNow)) {
        m_GenerateClock.store(GetMonotonicTime());
    }
}

// A second depth image is dropped with a warning, so the first copy and its quality stay. An empty
// image is stored here, and MonitorFrameDetect refuses it later by its size.
void FrameForm::SetDepthImage(int32_t FrameQuality, const uint8_t* Data, size_t Size) {
    if (m_DepthFrameForm.ImagePtr != nullptr) {
        LogWarn << "channel: " << m_Channel << ", image sn: " << m_FrameID
                << ", depth image already stored, second copy dropped" << streamEndl;
        return;
    }
    StampFirstData(GetTime());
    m_FrameQuality.store(FrameQuality);
    m_DepthFrameForm.Allocate(static_cast<uint32_t>(Size));
    if (Size > 0) memcpy(m_DepthFrameForm.ImagePtr, Data, Size);
    m_DepthFrameReadyFlag.store(true);
}

// The wall receive time is paired with a monotonic stamp so that TimestampOnWallClockNow can later
// restate it.
void FrameForm::SetH264Image(const uint8_t* Data, size_t Size) {
    if (m_H264FrameForm.ImagePtr != nullptr) {
        LogWarn << "channel: " << m_Channel << ", image sn: " << m_FrameID
                << ", h264 image already stored, second copy dropped" << streamEndl;
        return;
    }
    const uint64_t now = GetTime();
    m_TimestampClock.store(GetMonotonicTime());
    m_Timestamp.store(now);
    StampFirstData(now);
    m_H264FrameForm.Allocate(static_cast<uint32_t>(Size));
    if (Size > 0) memcpy(m_H264FrameForm.ImagePtr, Data, Size);
    m_H264FrameReadyFlag.store(true);
}

// Gives the storing moment on the current wall clock: now minus the monotonic time held, e.g. wall
// 50,000 and held 3,000 give 47,000, unaffected by wall-clock changes since storing. Gives 0 when
// nothing is stored or held is at least wall now.
uint64_t FrameForm::TimestampOnWallClockNow() const {
    if (m_Timestamp.load() == 0) return 0;
    const uint64_t held = GetMonotonicTime() - m_TimestampClock.load();
    const uint64_t wallNow = GetTime();
    return held < wallNow ? wallNow - held : 0;
}

// WaitingForSps counts as false here, just like Failed.
bool FrameForm::DecodeH264Image2RgbImage() { return DecodeH264Image() == FrameFormDecodeResult::Done; }

// Needs SetH264Image first. The decode stamps bracket only the decoder call and are cleared after
// it whatever the result. A non-zero return or an out-size other than FRAME_FORM_YUV_SIZE is a
// failure with the decode error code line; an out-size of 0 is a drop without an error code.
FrameFormDecodeResult FrameForm::DecodeH264Image() {
    if (m_H264FrameForm.ImagePtr == nullptr) {
        LogError << "channel: " << m_Channel << ", image sn: " << m_FrameID << ", ptr is invalid" << streamEndl;
        return FrameFormDecodeResult::Failed;
    }
    LogDebug << "channel: " << m_Channel << ", start decode image sn: " << m_FrameID << streamEndl;

    // The out-size starts at 0: a decoder that drops the frame (no SPS seen yet) leaves it so.
    m_YuvFrameForm.Allocate(FRAME_FORM_YUV_SIZE);
    m_YuvFrameForm.ImageSize = 0;
    const uint64_t t0 = GetCurrentTime();
    m_DecodeStartTimestamp.store(GetTime());
    m_DecodeStartClock.store(t0);
    const int32_t ret = m_H264FrameDecoder.Decode(m_H264FrameForm.ImagePtr,
                                                  static_cast<int32_t>(m_H264FrameForm.ImageSize),
                                                  m_YuvFrameForm.ImagePtr, &m_YuvFrameForm.ImageSize);
    const uint64_t t1 = GetCurrentTime();
    m_DecodeStartClock.store(0);
    m_DecodeStartTimestamp.store(0);

    if (ret != 0) {
        LogError << "channel: " << m_Channel << ", image sn: " << m_FrameID << ", frame size: "
                 << m_YuvFrameForm.ImageSize << ", Decode failed" << streamEndl;
        LogError << VRD_APP_ERROR_TEXT << VrdErrorCode_DecodeError << streamEndl;
        return FrameFormDecodeResult::Failed;
    }
    if (m_YuvFrameForm.ImageSize == 0) {
        LogDebug << "channel: " << m_Channel << ", image sn: " << m_FrameID
                 << ", decoder waits for a sequence parameter set, frame dropped" << streamEndl;
        return FrameFormDecodeResult::WaitingForSps;
    }
    if (m_YuvFrameForm.ImageSize != FRAME_FORM_YUV_SIZE) {
        LogError << "channel: " << m_Channel << ", image sn: " << m_FrameID << ", decode yuv size("
                 << m_YuvFrameForm.ImageSize << ") error, Decode failed" << streamEndl;
        LogError << VRD_APP_ERROR_TEXT << VrdErrorCode_DecodeError << streamEndl;
        return FrameFormDecodeResult::Failed;
    }
    LogDebug << "channel: " << m_Channel << ", finish decode image sn: " << m_FrameID << ", spent: " << t1 - t0
             << streamEndl;

    // The last plane goes in as U and the middle one as V: the colours the detector was
    // trained with on the board.
    m_RgbFrameForm.Allocate(FRAME_FORM_RGB_SIZE);
    const uint8_t* yuv = m_YuvFrameForm.ImagePtr;
    // Luma rows are the width, each chroma row half of it, and output rows width x 3 bytes; the
    // ready flag is set only after the conversion.
    libyuv::I420ToRAW(yuv, FRAME_FORM_RGB_WIDTH, yuv + FRAME_FORM_YUV_U_OFFSET, FRAME_FORM_RGB_WIDTH / 2,
                      yuv + FRAME_FORM_YUV_V_OFFSET, FRAME_FORM_RGB_WIDTH / 2, m_RgbFrameForm.ImagePtr,
                      FRAME_FORM_RGB_WIDTH * 3, FRAME_FORM_RGB_WIDTH, FRAME_FORM_RGB_HEIGHT);
    m_RgbFrameReadyFlag.store(true);
    return FrameFormDecodeResult::Done;
}

// Draws every detected box in red, 3 pixels thick, onto the copy and overwrites one file per
// channel, e.g. channel 2 writes "infer_image2.bmp" under the log data folder; the write's result
// is not checked.
void FrameForm::SaveInferImage() {
    // A copy: the tracker works on the colour image as decoded.
    cv::Mat image = cv::Mat(FRAME_FORM_RGB_HEIGHT, FRAME_FORM_RGB_WIDTH, CV_8UC3, m_RgbFrameForm.ImagePtr).clone();
    for (const tagVrdObjectInfo& info : m_X3ObjInfo) {
        cv::rectangle(image, cv::Point(info.Rect.Left, info.Rect.Top), cv::Point(info.Rect.Right, info.Rect.Bottom),
                      cv::Scalar(0, 0, 255), 3, 1, 0);
    }
    const std::string path = palk::DataPath("log") + "/infer_image" + std::to_string(m_Channel) + ".bmp";
    cv::imwrite(path, image);
}

// Needs the RGB image from DecodeH264Image. A negative classifier result fails with the inference
// error code line; otherwise the ready flag is set even when no object was found, after the
// objects are handed to the recorder when one exists.
bool FrameForm::InferenceRgbImage() {
    if (m_RgbFrameForm.ImagePtr == nullptr) {
        LogError << "channel: " << m_Channel << ", image sn: " << m_FrameID << ", ptr is invalid" << streamEndl;
        return false;
    }
    std::vector<HorizonXYXYObject> xyxy;
    const XXX_RESULT ret = m_ObjectClassifier.Inference("", eDIT_RGB, m_RgbFrameForm.ImagePtr, m_RgbFrameForm.ImageSize,
                                                        FRAME_FORM_RGB_WIDTH, FRAME_FORM_RGB_HEIGHT, xyxy, m_X3ObjInfo);
    if (ret < 0) {
        LogError << "channel: " << m_Channel << ", image sn: " << m_FrameID << ", Inference failed" << streamEndl;
        LogError << VRD_APP_ERROR_TEXT << VrdErrorCode_InferenceError << streamEndl;
        return false;
    }
    if (m_SaveInferImage) {
        SaveInferImage();
    }
    LogDebug << "channel: " << m_Channel << ", image sn: " << m_FrameID
             << ", inference object count:" << static_cast<uint32_t>(m_X3ObjInfo.size()) << streamEndl;

    std::list<tagSarnDeepLearningObjectInfo> records;
    for (size_t i = 0; i < m_X3ObjInfo.size(); ++i) {
        const tagVrdObjectInfo& info = m_X3ObjInfo[i];
        // Value-initialised, so any field not copied below is zero.
        tagSarnDeepLearningObjectInfo record{};
        record.Left = info.Rect.Left;
        record.Top = info.Rect.Top;
        record.Right = info.Rect.Right;
        record.Bottom = info.Rect.Bottom;
        record.ObjectType = static_cast<int32_t>(info.Type);
        record.Confidence = static_cast<float>(info.Confidence);
        records.push_back(record);
        LogDebug << m_Channel << "_" << m_FrameID << ", inference object: index:" << static_cast<uint32_t>(i)
                 << ", type:" << static_cast<uint32_t>(info.Type) << ", conf:" << info.Confidence
                 << ", box:left:" << info.Rect.Left << ", top:" << info.Rect.Top << ", box:right" << info.Rect.Right
                 << ", bottom:" << info.Rect.Bottom << streamEndl;
    }
    if (m_DataCollecter != nullptr) {
        m_DataCollecter->WriteDeepLearningObjectInfoData(static_cast<int16_t>(m_Channel), m_FrameID, records);
    }
    m_X3ObjInfoReadyFlag.store(true);
    return true;
}

// Needs both images, and the detections from InferenceRgbImage, which fill the object list it
// converts. Depth larger than FRAME_FORM_DEPTH_SIZE is accepted, but only the first rows x cols
// are wrapped.
bool FrameForm::MonitorFrameDetect() {
    if (m_DepthFrameForm.ImagePtr == nullptr || m_RgbFrameForm.ImagePtr == nullptr) {
        LogError << "channel: " << m_Channel << ", image sn: " << m_FrameID << ", ptr is invalid" << streamEndl;
        return false;
    }
    if (m_DepthFrameForm.ImageSize < FRAME_FORM_DEPTH_SIZE) {
        LogError << "channel: " << m_Channel << ", image sn: " << m_FrameID << ", depth image size("
                 << m_DepthFrameForm.ImageSize << ") is below " << FRAME_FORM_DEPTH_SIZE << ", not do frame_detect"
                 << streamEndl;
        return false;
    }
    track_image_frame_t frame;
    // The tracker gets the low 32 bits of the frame id as int, e.g. 2^32 + 5 becomes 5.
    frame.frame_index = static_cast<int>(static_cast<uint32_t>(m_FrameID));
    // Both Mats wrap the form's buffers without copying, so the buffers must outlive the call.
    frame.disparity_image = cv::Mat(FRAME_FORM_DEPTH_ROWS, FRAME_FORM_DEPTH_COLS, CV_8UC1, m_DepthFrameForm.ImagePtr);
    frame.rgb_image = cv::Mat(FRAME_FORM_RGB_HEIGHT, FRAME_FORM_RGB_WIDTH, CV_8UC3, m_RgbFrameForm.ImagePtr);
    ConvertObjectList(m_X3ObjInfo, frame.cnn_object_list);

    const uint64_t t0 = GetCurrentTime();
    bool ok = false;
    try {
        ok = m_Tracker.frame_detect(m_Channel, frame, m_MonitorFrameDetectResult);
    } catch (const std::exception& e) {
        // OpenCV refusing something inside the extraction fails this frame, not the process.
        LogError << "info: " << m_InfoStr << ", frame_detect failed, error msg:" << e.what() << streamEndl;
        m_MonitorFrameDetectResult.head_list.clear();
        m_MonitorFrameDetectResult.buggage_list.clear();
    }
    const uint64_t t1 = GetCurrentTime();
    // The ready flag is set only on success, but the (possibly empty) result is logged either way.
    if (!ok) {
        LogWarn << "info: " << m_InfoStr << ", not do frame_detect" << streamEndl;
    } else {
        m_MonitorFrameDetectReadyFlag.store(true);
    }
    LogDebug << "info: " << m_InfoStr << ", frame_detect spent: " << t1 - t0 << " ms" << streamEndl;
    LogFrameDetectResult();
    return ok;
}

// Logs the head and luggage counts, then each object's index, id and world-relative position.
void FrameForm::LogFrameDetectResult() {
    const std::vector<obj_extract_t>& heads = m_MonitorFrameDetectResult.head_list;
    const std::vector<obj_extract_t>& luggage = m_MonitorFrameDetectResult.buggage_list;
    LogDebug << "info: " << m_InfoStr << ", algo_info, frame_detect_info, count, head:"
             << static_cast<uint32_t>(heads.size()) << ", luggage: " << static_cast<uint32_t>(luggage.size())
             << streamEndl;
    const struct {
        const std::vector<obj_extract_t>* list;
        const char* kind;
    } kinds[] = {{&heads, "head object"}, {&luggage, "buggage object"}};
    for (const auto& k : kinds) {
        for (size_t i = 0; i < k.list->size(); ++i) {
            const obj_extract_t& obj = (*k.list)[i];
            const cv::Point3d& p = obj.obj_extract_result.world_relative_location;
            LogDebug << "info: " << m_InfoStr << ", algo_info, frame_detect_info, " << k.kind
                     << ", index: " << static_cast<uint32_t>(i) << ", id: " << obj.id << ", pos: (" << p.x << ","
                     << p.y << "," << p.z << ")" << streamEndl;
        }
    }
}

// Refused once a result is ready, whether it came from MonitorFrameDetect or an earlier call.
// FrameID is used only in the log. Timestamp replaces both stamps directly, overriding whatever
// StampFirstData set, and saving the inference image is switched off. Text that cannot be parsed
// still gives true, with empty lists marked ready.
bool FrameForm::SetFrameDetectResult(uint64_t FrameID, int32_t FrameQuality, uint64_t Timestamp,
                                     std::string FrameDetectResult) {
    if (m_MonitorFrameDetectReadyFlag.load()) {
        LogWarn << "info: " << m_InfoStr << ", frame detect result of sn " << FrameID
                << " already stored, repeated result refused" << streamEndl;
        return false;
    }
    // m_FrameID already holds FrameID: the container keyed the form by it.
    m_FrameQuality.store(FrameQuality);
    m_TimestampClock.store(GetMonotonicTime());
    m_Timestamp.store(Timestamp);
    // The wall-clock stamp is the one given; the time-out runs from the master's own
    // monotonic clock at storing.
    m_GenerateTimestamp.store(Timestamp);
    m_GenerateClock.store(GetMonotonicTime());
    m_SaveInferImage = false;
    if (!m_Tracker.frame_detect_result_deserialize(FrameDetectResult, m_MonitorFrameDetectResult)) {
        LogWarn << "info: " << m_InfoStr << ", frame detect result text refused, going on without objects"
                << streamEndl;
        m_MonitorFrameDetectResult.head_list.clear();
        m_MonitorFrameDetectResult.buggage_list.clear();
    }
    LogFrameDetectResult();
    m_MonitorFrameDetectReadyFlag.store(true);
    return true;
}

// False without a server or an H.264 image; true only when SendData returns 0.
bool FrameForm::RTSPSendH264Image() {
    rtspcomponent::RtspServer* server = m_RtspServer;
    if (server == nullptr || m_H264FrameForm.ImagePtr == nullptr) {
        return false;
    }
    return server->SendData(m_H264FrameForm.ImagePtr, static_cast<int32_t>(m_H264FrameForm.ImageSize),
                            m_RtspMediaType, m_Channel) == 0;
}

// Example: id 3 at (1, 2, 0.5) gives "id:3,x:1.000000,y:2.000000,z:0.500000"; longer text is cut
// at 255 characters.
std::string ObjExtractText(const obj_extract_t& Obj) {
    const cv::Point3d& p = Obj.obj_extract_result.world_relative_location;
    char text[256];
    snprintf(text, sizeof(text), "id:%d,x:%f,y:%f,z:%f", Obj.id, p.x, p.y, p.z);
    return text;
}

// The object lists appear only once the detect result is marked ready; before that both lists
// print as empty brackets. Each object is followed by a comma, the last one too, e.g.
// "...,heads:[{id:3,...},],buggages:[]}".
std::string FrameFormText(const FrameForm* Form) {
    if (Form == nullptr) {
        return "FrameForm:nullptr";
    }
    char head[160];
    snprintf(head, sizeof(head), "FrameForm:{Channel:%d,FrameID:%llu,FrameQuality:%d,Timestamp:%llu,heads:[",
             Form->m_Channel, static_cast<unsigned long long>(Form->m_FrameID), Form->m_FrameQuality.load(),
             static_cast<unsigned long long>(Form->m_Timestamp.load()));
    std::string text = head;
    const bool published = Form->m_MonitorFrameDetectReadyFlag.load();
    if (published) {
        for (const obj_extract_t& obj : Form->m_MonitorFrameDetectResult.head_list) {
            text += "{" + ObjExtractText(obj) + "},";
        }
    }
    text += "],buggages:[";
    if (published) {
        for (const obj_extract_t& obj : Form->m_MonitorFrameDetectResult.buggage_list) {
            text += "{" + ObjExtractText(obj) + "},";
        }
    }
    text += "]}";
    return text;
}

// Both stream operators write the text of the helpers above, so a null form prints
// "FrameForm:nullptr".
const TovraneSpace::BaseStream& operator<<(const TovraneSpace::BaseStream& s, const obj_extract_t& Obj) {
    return s << ObjExtractText(Obj);
}

const TovraneSpace::BaseStream& operator<<(const TovraneSpace::BaseStream& s, const FrameForm* Form) {
    return s << FrameFormText(Form);
}
