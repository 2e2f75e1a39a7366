#pragma once

// The frame form: everything known about one frame id of one sensor channel, and the
// work steps that move it from received packets to a per-sensor extraction result.
//
//   takes   the disparity payload (SetDepthImage) and the H.264 access unit (SetH264Image),
//           on the channel's receive thread;
//   gives   the I420 and 24-bit colour images (decode step), the detector's boxes
//           (inference step), the tracker's heads and luggage (monitor step), and the
//           access unit to the live-video server (live-video step), each step on its task's
//           executor thread once the flags of its inputs are set;
//   owns    its image arrays, its boxes and result, and its five embedded tasks. The
//           decoder, detector, tracker, RTSP server and recorder are the manager's.
//
// Readiness flags are set once, after the data they announce is completely stored, and
// never cleared; a step reads another stage's data only after that stage's flag. The
// reference count (5 at construction, one per embedded task) decides who ends the form
// (CallBackTaskEnd); the form is destroyed by the manager's scan thread, never by a task.
//
// Time: m_Timestamp and m_GenerateTimestamp are wall-clock stamps (GetTime) for the
// alignment, the logs and the slave's messages; the time-out tests run on monotonic stamps
// (GetMonotonicTime) taken with them, so setting the wall clock changes no time-out.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "KTglobaldef/log/logstream.h"
#include "algoapi/tessan/TessanTracker.h"
#include "algoapi/tessan/tessantype.h"
#include "data_collecter.h"
#include "frame_form_task.h"
#include "frame_form_type.h"
#include "horizon_dnn_classifier.h"
#include "horizon_video_decoder.h"
#include "rtsp_server.h"

// One owned image buffer; null and 0 when empty.
class ImageForm {
public:
    ImageForm() = default;
    ~ImageForm() { delete[] ImagePtr; }
    ImageForm(const ImageForm&) = delete;
    ImageForm& operator=(const ImageForm&) = delete;

    // Replaces the buffer with a new array of Size bytes (contents unset).
    void Allocate(uint32_t Size);

    uint8_t* ImagePtr = nullptr;
    uint32_t ImageSize = 0;
};

enum PalkWorkMode : int32_t {
    PalkWorkMode_SingleMode = 0,
    PalkWorkMode_MasterMode = 1,
    PalkWorkMode_SlaveMode = 2,
};

// Image geometry of the pipeline.
constexpr int32_t FRAME_FORM_RGB_WIDTH = 640;
constexpr int32_t FRAME_FORM_RGB_HEIGHT = 480;
constexpr uint32_t FRAME_FORM_YUV_SIZE = 460800;                    // I420, 640 × 480
constexpr uint32_t FRAME_FORM_YUV_V_OFFSET = 307200;                // plane after the luma
constexpr uint32_t FRAME_FORM_YUV_U_OFFSET = 384000;                // the last plane
constexpr uint32_t FRAME_FORM_RGB_SIZE = 921600;                    // 3 bytes a pixel
constexpr int32_t FRAME_FORM_DEPTH_ROWS = 320;
constexpr int32_t FRAME_FORM_DEPTH_COLS = 240;
constexpr uint32_t FRAME_FORM_DEPTH_SIZE = 76800;                   // one byte a pixel
// A form times out this long after its first data; a decode hangs after this long.
constexpr uint64_t FRAME_FORM_TIMEOUT_MSEC = 3000;
constexpr uint64_t FRAME_FORM_DECODE_TIMEOUT_MSEC = 2000;

// What a decode gave.
enum class FrameFormDecodeResult {
    Done,           // the colour image is ready
    Failed,         // no H.264 frame, a decoder failure or a wrong I420 size
    WaitingForSps,  // the decoder dropped the frame: its stream has not shown an SPS yet
};

class FrameForm {
public:
    FrameForm(int32_t Channel, uint64_t FrameID, HorizonVideoDecoder& H264FrameDecoder,
              HorizonDnnClassifier& ObjectClassifier, TessanTracker& Tracker,
              rtspcomponent::RtspServer*& RtspServer, int32_t RtspMediaType, bool SaveInferImage,
              DataCollecter* Collecter);
    ~FrameForm();
    FrameForm(const FrameForm&) = delete;
    FrameForm& operator=(const FrameForm&) = delete;

    // Forms constructed and not yet destroyed in this process: where a form is destroyed
    // (the scan's deferred free) is seen through it.
    static int64_t Alive();

    // Whether the form has waited FRAME_FORM_TIMEOUT_MSEC or more since its first data;
    // never for a form without data. Now is a GetMonotonicTime reading.
    bool IsTimeOut(const uint64_t& Now);
    // Whether a decode has run FRAME_FORM_DECODE_TIMEOUT_MSEC or more without giving the
    // colour image (an error line when it has). Now is a GetMonotonicTime reading.
    bool IsDecodeTimeout(const uint64_t& Now);

    void AddRef();
    void DelRef();
    void DelRef(int32_t Count);

    // Sets the cancel flag of all five tasks / whether any of them has it.
    void CancelTask();
    bool IsCancle();

    // Appends one tracker box per detector box (the target is not cleared).
    static void ConvertObjectList(const std::vector<tagVrdObjectInfo>& ObjectInfo,
                                  std::vector<cnn_object_t>& CnnObjects);

    // Receive thread: store a received payload. A second payload of a kind the form
    // already holds is refused with a warning line (the first copy and quality stay).
    void SetDepthImage(int32_t FrameQuality, const uint8_t* Data, size_t Size);
    void SetH264Image(const uint8_t* Data, size_t Size);

    // The work steps, each on its task's executor thread.
    bool DecodeH264Image2RgbImage();
    FrameFormDecodeResult DecodeH264Image();
    bool InferenceRgbImage();
    bool MonitorFrameDetect();
    bool RTSPSendH264Image();

    // Master: stores a slave's result (channel 1) and marks it ready. A form that already
    // holds a result keeps it (a warning line, false): a form being fused never changes.
    bool SetFrameDetectResult(uint64_t FrameID, int32_t FrameQuality, uint64_t Timestamp,
                              std::string FrameDetectResult);

    // m_Timestamp read off the wall clock as it is now: the wall clock less the monotonic
    // time since the H.264 frame was stored. Equal to m_Timestamp unless the wall clock was
    // set in between; then it lies on the clock as set, so that a time read now less it is
    // the time the frame was held, whatever step came meanwhile. 0 while no frame is stored.
    uint64_t TimestampOnWallClockNow() const;

    // Whether this form writes the debug detection image (the container decides).
    bool SavesInferImage() const { return m_SaveInferImage; }

    int32_t m_Channel;
    uint64_t m_FrameID;
    // 0 until a disparity image or a slave's result sets it. Atomic, like m_Timestamp,
    // because the trace lines of running tasks print it while a packet may still arrive.
    std::atomic<int32_t> m_FrameQuality;
    std::atomic<uint64_t> m_Timestamp;  // wall clock at which the H.264 frame was stored; 0 until then
    std::atomic<uint64_t> m_TimestampClock;        // monotonic twin of m_Timestamp
    ImageForm m_RgbFrameForm;
    frame_detect_result_t m_MonitorFrameDetectResult;
    std::atomic<uint64_t> m_GenerateTimestamp;     // wall clock of the first data; 0 while none
    std::atomic<uint64_t> m_DecodeStartTimestamp;  // wall clock of the running decode's start; 0 when none
    std::atomic<uint64_t> m_GenerateClock;         // monotonic twin of m_GenerateTimestamp
    std::atomic<uint64_t> m_DecodeStartClock;      // monotonic twin of m_DecodeStartTimestamp
    std::atomic<bool> m_DepthFrameReadyFlag;
    std::atomic<bool> m_H264FrameReadyFlag;
    std::atomic<bool> m_RgbFrameReadyFlag;
    std::atomic<bool> m_X3ObjInfoReadyFlag;
    std::atomic<bool> m_MonitorFrameDetectReadyFlag;
    std::atomic<bool> m_MonitorFuseReadyFlag;
    std::string m_InfoStr;  // "<channel>_<frame id>"

private:
    uint64_t GetCurrentTime();
    // Stamps the first data (wall clock and monotonic), once.
    void StampFirstData(uint64_t WallNow);
    // The debug detection image: boxes drawn on a copy of the colour image.
    void SaveInferImage();
    // The debug lines of the extraction result.
    void LogFrameDetectResult();

    bool m_SaveInferImage;
    DataCollecter* m_DataCollecter;
    ImageForm m_DepthFrameForm;
    ImageForm m_H264FrameForm;
    ImageForm m_YuvFrameForm;
    std::vector<tagVrdObjectInfo> m_X3ObjInfo;
    HorizonVideoDecoder& m_H264FrameDecoder;
    HorizonDnnClassifier& m_ObjectClassifier;
    TessanTracker& m_Tracker;
    rtspcomponent::RtspServer*& m_RtspServer;
    int32_t m_RtspMediaType;

public:
    std::atomic<uint32_t> m_RefNum;
    // Set by the drop that ended the form (CallBackTaskEnd), once.
    std::atomic<bool> m_Ended{false};
    FrameFormTaskDecode m_TaskDecode;
    FrameFormTaskInference m_TaskInference;
    FrameFormTaskMonitor m_TaskMonitor;
    FrameFormTaskRTSP m_TaskRTSP;
    FrameFormTaskSetFrameDetectResultFinish m_TaskSetFrameDetectResultFinish;
};

// "id:<id>,x:<x>,y:<y>,z:<z>" with the world-relative location in "%f".
std::string ObjExtractText(const obj_extract_t& Obj);
// "FrameForm:{Channel:..,FrameID:..,FrameQuality:..,Timestamp:..,heads:[..],buggages:[..]}",
// or "FrameForm:nullptr". The lists are printed once the extraction flag has published
// them (before, the monitor step may be filling them on another thread): empty until then.
std::string FrameFormText(const FrameForm* Form);

const TovraneSpace::BaseStream& operator<<(const TovraneSpace::BaseStream& s, const obj_extract_t& Obj);
const TovraneSpace::BaseStream& operator<<(const TovraneSpace::BaseStream& s, const FrameForm* Form);
