/*
 * Runs the frame pipeline around FrameForm. The receive thread stores each packet in the form of
 * its channel and frame id; when that form is new, its step tasks are queued on that channel's
 * executors, while StepBegin and StepEnd count the running steps so DeinitResource can wait for
 * them. The alignment pairs the two channels' oldest forms by a learned frame-id offset, corrected
 * by a sliding window of time differences, and queues a fusion task for each pair. The scan thread
 * cancels or deletes timed-out forms, exits on a hung decode and frees released forms on every
 * second pass. On a master, the slave's results arrive as channel 1 forms.
 */
#include "frame_form_manager.h"

#include <cstdlib>
#include <exception>
#include <stdexcept>

#include "KTglobaldef/appsignal.h"
#include "KTglobaldef/initcontainer.h"
#include "KTglobaldef/log/logstream.h"
#include "fastlz.h"
#include "frame_form_fuse_task.h"
#include "palklog.h"
#include "vrd_code.h"

using TovraneSpace::InitContainer;

// The executors, constructed in this order (and destroyed in the reverse one).
TaskExecutor FrameFormManager::m_TaskExecutorDecode[FRAME_FORM_CHANNEL_MAX] = {TaskExecutor("Thread_TaskDecode0"),
                                                                                TaskExecutor("Thread_TaskDecode1")};
TaskExecutor FrameFormManager::m_TaskExecutorInference[FRAME_FORM_CHANNEL_MAX] = {
    TaskExecutor("Thread_TaskInference0"), TaskExecutor("Thread_TaskInference1")};
TaskExecutor FrameFormManager::m_TaskExecutorMonitor[FRAME_FORM_CHANNEL_MAX] = {TaskExecutor("Thread_TaskMonitor0"),
                                                                                 TaskExecutor("Thread_TaskMonitor1")};
TaskExecutor FrameFormManager::m_TaskExecutorRTSP[FRAME_FORM_CHANNEL_MAX] = {TaskExecutor("Thread_TaskRTSP0"),
                                                                              TaskExecutor("Thread_TaskRTSP1")};
// Fusion tasks and the send tasks queued by their End share this one executor, so each send runs
// behind any fusion already queued.
TaskExecutor FrameFormManager::m_TaskExecutorFuse("Thread_TaskFuse");
TaskExecutor FrameFormManager::m_TaskExecutorSetFrameDetectResultFinish("Thread_TaskSetFrameDetectResultFinish");

// The static RegisterInit object hands RegInitTaskExecutor to the init framework, which registers
// the executors and the manager with InitContainer.
static TovraneSpace::FuncRegisterInit funcregTaskExecutor = FrameFormManager::RegInitTaskExecutor;
static TovraneSpace::RegisterInit regTaskExecutor(funcregTaskExecutor);

namespace {

// Alignment constants.
constexpr int32_t kMaxDeleteFrameTimes = 20;
// When a pair's offset drifts 64 or more from the learned one, the alignment resets and relearns
// instead of dropping frames one by one.
constexpr int64_t kFrameSeqJump = 64;
// Every window entry is moved by this amount when the learned offset steps by one frame, so the
// window's mean follows the step without being refilled.
constexpr int64_t kSlidingTimeMove = 50;

}  // namespace

FrameFormManager::FrameFormManager() : BaseKTThread("Thread_FrameFormScan", 30, true, 1) {}

FrameFormManager::~FrameFormManager() {
    // The program's end: every thread has been joined. The tasks still queued go first
    // (some live in forms), then the forms still mapped or waiting for a free pass.
    for (TaskExecutor* executor : TaskExecutors()) executor->DropTasks();
    // TakeAll moves each container's forms onto the wait-free list, so the loop below deletes
    // mapped forms and waiting forms alike.
    for (FrameFormContainer& container : m_FrameFormContainer) container.TakeAll(m_FrameFormWaitFree);
    for (FrameForm* form : m_FrameFormWaitFree) delete form;
    // These are already null after DeinitResource, and delete[] on null does nothing.
    delete[] m_CompressedDepthImageBuffer[0];
    delete[] m_CompressedDepthImageBuffer[1];
}

FrameFormManager& FrameFormManager::Instance() {
    // Constructed on first use; the language makes that first construction thread-safe, and the
    // destructor runs at program exit.
    static FrameFormManager manager;
    return manager;
}

// This is the order of registration: channel 0's four step executors, then channel 1's, then the
// fuse executor and the slave-result executor.
std::vector<TaskExecutor*> FrameFormManager::TaskExecutors() {
    return {&m_TaskExecutorDecode[0], &m_TaskExecutorInference[0], &m_TaskExecutorMonitor[0], &m_TaskExecutorRTSP[0],
            &m_TaskExecutorDecode[1], &m_TaskExecutorInference[1], &m_TaskExecutorMonitor[1], &m_TaskExecutorRTSP[1],
            &m_TaskExecutorFuse,      &m_TaskExecutorSetFrameDetectResultFinish};
}

void FrameFormManager::RegInitTaskExecutor() {
    FrameFormManager& manager = Instance();
    for (TaskExecutor* executor : TaskExecutors()) {
        InitContainer::Instance().Register(executor);
    }
    InitContainer::Instance().Register(&manager);
}

bool FrameFormManager::InitResource(bool TestMode, DataCollecter* Collecter, bool SaveInferImage,
                                    const std::string& AlgoConfigPath, const std::string& ModelConfigPath,
                                    int32_t ChannelNumber, void** PalkBSTMHandle, int32_t RgbImageWidth,
                                    int32_t RgbImageHeight, int32_t WorkMode, bool SlaveX3Connected,
                                    KTSTM* PalkKTSTM) {
    m_WorkMode = WorkMode;
    m_SlaveX3Connected = SlaveX3Connected;
    // A master with a connected slave always runs two channels, with channel 1 carrying the
    // slave's results. For example, ChannelNumber 1, master mode and a connected slave give 2.
    m_ChannelNumber = (SlaveX3Connected && WorkMode == PalkWorkMode_MasterMode) ? 2 : ChannelNumber;
    m_DataCollecter = Collecter;
    m_PalkKTSTM = PalkKTSTM;
    m_TestMode = TestMode;
    // Only the handle's value is kept, and a null pointer gives a null handle; SendObjectInfo2A7
    // passes the address of this copy.
    m_PalkBSTMHandle = PalkBSTMHandle != nullptr ? *PalkBSTMHandle : nullptr;
    {
        std::lock_guard<std::mutex> lock(m_AlignMutex);
        // The window is sized here under the alignment lock because ChooseFramesFuse indexes it by
        // m_SlidingTimeListPos, from 0 up to m_SlidingTimeNMax - 1.
        m_SlidingTimeList.assign(static_cast<size_t>(m_SlidingTimeNMax), 0);
    }
    // A buffer is allocated only when it is null, so a repeated call allocates nothing more, and a
    // call after DeinitResource (which nulls them) gets new ones.
    for (uint8_t*& buffer : m_CompressedDepthImageBuffer) {
        if (buffer == nullptr) buffer = new uint8_t[FRAME_FORM_COMPRESS_BUFFER_SIZE];
    }

    // The tracker extracts this board's own sensors: every channel on a single board, the
    // local sensor alone on a master or a slave.
    const int32_t sensors = m_WorkMode == PalkWorkMode_SingleMode ? m_ChannelNumber : 1;
    try {
        // A false return and a thrown exception both fail the start.
        if (!m_Tracker.init(AlgoConfigPath, "", sensors)) {
            LogError << "init_failed: monitor failed" << streamEndl;
            return false;
        }
    } catch (const std::exception& e) {
        // The library refuses unusable settings with std::runtime_error; whatever else it
        // (or OpenCV under it) throws fails the start the same way, never the process.
        LogError << VRD_APP_ERROR_TEXT << VrdErrorCode_InitAlgo << ", init_failed: monitor failed, error msg:"
                 << e.what() << streamEndl;
        return false;
    }
    // The loop is bound by both the channel count and FRAME_FORM_CHANNEL_MAX, so a larger
    // configured count never indexes past the per-channel arrays.
    for (int32_t i = 0; i < m_ChannelNumber && i < FRAME_FORM_CHANNEL_MAX; ++i) {
        m_FrameFormContainer[i].SetInfo(i, SaveInferImage);
    }
    // The decoder module is started once, before any per-channel decoder Init.
    if (HorizonVideoDecoder::InitDecoderModule() != 0) {
        LogError << "init_failed: decoder module failed" << streamEndl;
        return false;
    }
    for (int32_t i = 0; i < m_ChannelNumber && i < FRAME_FORM_CHANNEL_MAX; ++i) {
        if (m_H264FrameDecoder[i].Init(i, FRAME_FORM_RGB_WIDTH, FRAME_FORM_RGB_HEIGHT) != 0) {
            LogError << "init_failed: decoder failed" << streamEndl;
            return false;
        }
        // The classifier reports failure with a negative value, the decoder above with any
        // non-zero one.
        if (m_ObjectClassifier[i].Init(ModelConfigPath.c_str(), i, RgbImageWidth, RgbImageHeight) < 0) {
            LogError << "init_failed: object classifier failed" << streamEndl;
            return false;
        }
    }
    const std::string path = InitContainer::Instance().GetConfigPath() + "/rtsp_server.json";
    // Both objects read the same file. The config also supplies MediaType for new forms, and
    // DeinitResource deletes both objects.
    m_RtspServer = new rtspcomponent::RtspServer(path);
    m_RtspServerConfig = new rtspcomponent::RtspServerConfig(path);
    if (m_RtspServer->Init() != 0) {
        LogError << "init_failed: init rtsp server failed" << streamEndl;
        return false;
    }
    if (!m_RtspServerConfig->LoadConfig()) {
        LogError << "init_failed: load rtsp server config failed" << streamEndl;
        return false;
    }
    if (m_RtspServer->Start() != 0) {
        LogError << "init_failed: start rtsp server failed" << streamEndl;
        return false;
    }
    {
        // This flag is set last and under the step lock: until here StepBegin refuses every step,
        // so no step reaches a decoder, classifier or server before all of them are up.
        std::lock_guard<std::mutex> lock(m_StepMutex);
        m_ResourcesReady = true;
    }
    LogInfo << "init resource finish" << streamEndl;
    return true;
}

void FrameFormManager::DeinitResource() {
    // No step starts from now on; the waiting tasks are cancelled; the running steps end.
    {
        std::unique_lock<std::mutex> lock(m_StepMutex);
        // The flag is cleared before the forms are cancelled so that no new step can begin in the
        // meantime.
        m_ResourcesReady = false;
    }
    for (FrameFormContainer& container : m_FrameFormContainer) container.CancelAllForm();
    {
        std::unique_lock<std::mutex> lock(m_StepMutex);
        // The wait ends when the running count reaches 0, and StepEnd notifies after each
        // decrement. Only after that are the server, decoders and classifiers torn down, since a
        // running step may still use them.
        m_StepDone.wait(lock, [this] { return m_RunningSteps == 0; });
    }
    // Each form holds a reference to this pointer member, so nulling it here is seen by every
    // form.
    if (m_RtspServer != nullptr) {
        m_RtspServer->Stop();
        m_RtspServer->DeInit();
        delete m_RtspServer;
        m_RtspServer = nullptr;
    }
    delete m_RtspServerConfig;
    m_RtspServerConfig = nullptr;
    for (int32_t i = 0; i < m_ChannelNumber && i < FRAME_FORM_CHANNEL_MAX; ++i) {
        m_H264FrameDecoder[i].Deinit();
        m_ObjectClassifier[i].Deinit();
    }
    HorizonVideoDecoder::DeinitDecoderModule();
    // Each buffer is nulled after delete so that the destructor and a later InitResource find it
    // empty.
    for (uint8_t*& buffer : m_CompressedDepthImageBuffer) {
        delete[] buffer;
        buffer = nullptr;
    }
}

// Returns false before InitResource completes and after DeinitResource begins. A caller that got
// true must call StepEnd once for it, or DeinitResource waits forever.
bool FrameFormManager::StepBegin() {
    std::lock_guard<std::mutex> lock(m_StepMutex);
    if (!m_ResourcesReady) return false;
    ++m_RunningSteps;
    return true;
}

void FrameFormManager::StepEnd() {
    {
        std::lock_guard<std::mutex> lock(m_StepMutex);
        --m_RunningSteps;
    }
    // The notification is sent outside the lock, and the waiter rechecks the count under it.
    m_StepDone.notify_all();
}

// Always returns true: short packets are logged and packets of other types are ignored, neither
// being reported as a failure.
bool FrameFormManager::ProcessImage(int32_t Channel, uint64_t /*Timestamp*/, const tagImageFrame* Frame,
                                    int32_t FrameSize) {
    // A packet shorter than its head has no payload, and without this check the size subtraction
    // below would wrap around.
    if (Frame == nullptr || FrameSize < static_cast<int32_t>(IMAGE_FRAME_HEAD_SIZE)) {
        LogWarn << "ProcessImage, channel: " << Channel << ", frame size " << FrameSize
                << " is below the packet head, dropped" << streamEndl;
        return true;
    }
    // For example, a FrameSize of the head size plus 76800 gives a 76800-byte payload.
    const size_t payloadSize = static_cast<size_t>(FrameSize) - IMAGE_FRAME_HEAD_SIZE;
    if (Frame->ImageType == IMAGE_TYPE_DEPTH) {
        LogDebug << "task_trace: frame form set depth image, " << Channel << "_" << Frame->ImageSequence << streamEndl;
        SetDepthImage(Channel, Frame, ImageFramePayload(Frame), payloadSize);
    } else if (Frame->ImageType == IMAGE_TYPE_H264) {
        LogDebug << "task_trace: frame form set h264 image begin, " << Channel << "_" << Frame->ImageSequence
                 << streamEndl;
        SetH264Image(Channel, Frame, ImageFramePayload(Frame), payloadSize);
        LogDebug << "task_trace: frame form set h264 image end, " << Channel << "_" << Frame->ImageSequence
                 << streamEndl;
    }
    return true;
}

int32_t FrameFormManager::MediaType(int32_t Channel) {
    // Returns 0 when no config is loaded, that is before InitResource or after DeinitResource.
    return m_RtspServerConfig != nullptr ? m_RtspServerConfig->GetChnVideoType(Channel) : 0;
}

// The form comes back holding one reference for the calling thread, which the caller later drops
// through CallBackTaskEnd.
FrameForm* FrameFormManager::GetAndNewForm(int32_t Channel, uint64_t FrameID, bool& bnew) {
    bnew = false;
    // The channel is not checked here, so every caller bounds it first.
    return m_FrameFormContainer[Channel].GetAndNew(bnew, Channel, FrameID, m_H264FrameDecoder[Channel],
                                                   m_ObjectClassifier[Channel], m_Tracker, m_RtspServer,
                                                   MediaType(Channel), m_DataCollecter, true);
}

namespace {
uint64_t SensorTime(const tagImageFrame* Frame) {
    // The sensor time arrives as two 32-bit halves; for example, high 1 and low 5 give 4294967301.
    return static_cast<uint64_t>(Frame->TimeStampLow) + (static_cast<uint64_t>(Frame->TimeStampHigh) << 32);
}
}  // namespace

FrameForm* FrameFormManager::SetDepthImage(int32_t Channel, const tagImageFrame* Frame, const uint8_t* DepthImagePtr,
                                           size_t DepthImageSize) {
    // A negative channel, or one beyond the configured count or the arrays, is dropped with a null
    // result.
    if (Channel < 0 || Channel >= m_ChannelNumber || Channel >= FRAME_FORM_CHANNEL_MAX) return nullptr;
    bool bnew = false;
    FrameForm* form = GetAndNewForm(Channel, Frame->ImageSequence, bnew);
    // A new form starts with five task references, one per embedded task. The four step tasks
    // queued here keep theirs, and the result-finisher's reference is dropped because that task is
    // never queued on this path.
    if (bnew) {
        LogDebug << "task_trace: SetDepthImage InitTask begin, Channel=" << Channel << streamEndl;
        InitTask(Channel, form);
        form->DelRef();
        LogDebug << "task_trace: SetDepthImage InitTask end, Channel=" << Channel << streamEndl;
    }
    // The payload is stored before CallBackTaskEnd drops this thread's reference, so the form
    // cannot end while this thread still writes into it.
    form->SetDepthImage(Frame->ImageQuality, DepthImagePtr, DepthImageSize);
    CallBackTaskEnd(form);  // this thread's reference (GetAndNewForm)

    // FastLZ needs 5 % more than its input, at least 66 bytes.
    const size_t needed = std::max<size_t>(DepthImageSize + DepthImageSize / 20 + 1, 66);
    uint8_t* buffer = m_CompressedDepthImageBuffer[Channel];
    // A payload whose bound exceeds the buffer is kept in the form but not recorded. For example,
    // 76800 bytes need 76800 + 3840 + 1 = 80641.
    if (buffer == nullptr || needed > FRAME_FORM_COMPRESS_BUFFER_SIZE) {
        LogWarn << "SetDepthImage, channel: " << Channel << ", sn: " << Frame->ImageSequence << ", depth image size "
                << static_cast<uint64_t>(DepthImageSize) << " does not fit the compression buffer, not recorded"
                << streamEndl;
        return form;
    }
    // Each channel compresses at level 2 into its own buffer, so the two channels never share one.
    const int compressed = fastlz_compress_level(2, DepthImagePtr, static_cast<int>(DepthImageSize), buffer);
    LogDebug << "task_trace: SetDepthImage m_DataCollecter->WriteImage begin, Channel=" << Channel << streamEndl;
    if (m_DataCollecter != nullptr) {
        // The depth record carries the compressed byte count and buffer, while the H.264 record
        // below carries the raw payload.
        m_DataCollecter->WriteImage(static_cast<int16_t>(Channel), eMDT_Base, eBSDT_DepthImage, 8,
                                    static_cast<int16_t>(Frame->ImageWidth), static_cast<int16_t>(Frame->ImageHeight), 8,
                                    Frame->ImageQuality, SensorTime(Frame), Frame->ImageSequence, compressed, buffer);
    }
    LogDebug << "task_trace: SetDepthImage m_DataCollecter->WriteImage end, Channel=" << Channel << streamEndl;
    return form;
}

FrameForm* FrameFormManager::SetH264Image(int32_t Channel, const tagImageFrame* Frame, const uint8_t* H264ImagePtr,
                                          size_t H264ImageSize) {
    if (Channel < 0 || Channel >= m_ChannelNumber || Channel >= FRAME_FORM_CHANNEL_MAX) return nullptr;
    bool bnew = false;
    FrameForm* form = GetAndNewForm(Channel, Frame->ImageSequence, bnew);
    // The reference handover is the same as in SetDepthImage: the four queued step tasks keep
    // theirs, and the finisher's is dropped.
    if (bnew) {
        LogDebug << "task_trace: SetH264Image InitTask begin, Channel=" << Channel << streamEndl;
        InitTask(Channel, form);
        form->DelRef();
        LogDebug << "task_trace: SetH264Image InitTask end, Channel=" << Channel << streamEndl;
    }
    // The frame is stored before this thread's reference is dropped, for the same reason as the
    // depth image.
    form->SetH264Image(H264ImagePtr, H264ImageSize);
    CallBackTaskEnd(form);  // this thread's reference (GetAndNewForm)
    LogDebug << "task_trace: SetH264Image m_DataCollecter->WriteImage begin, Channel=" << Channel << streamEndl;
    if (m_DataCollecter != nullptr) {
        m_DataCollecter->WriteImage(static_cast<int16_t>(Channel), eMDT_Base, eBSDT_LeftCorrectH264Image, 4,
                                    static_cast<int16_t>(Frame->ImageWidth), static_cast<int16_t>(Frame->ImageHeight), 8,
                                    Frame->ImageQuality, SensorTime(Frame), Frame->ImageSequence,
                                    static_cast<int32_t>(H264ImageSize), H264ImagePtr);
    }
    LogDebug << "task_trace: SetH264Image m_DataCollecter->WriteImage end, Channel=" << Channel << streamEndl;
    return form;
}

// Only the four step tasks are queued here; the slave-result finisher is queued by
// ProcessFrameDetectResult alone.
void FrameFormManager::InitTask(int32_t Channel, FrameForm* frameForm) {
    m_TaskExecutorDecode[Channel].PutIn(&frameForm->m_TaskDecode);
    m_TaskExecutorInference[Channel].PutIn(&frameForm->m_TaskInference);
    m_TaskExecutorMonitor[Channel].PutIn(&frameForm->m_TaskMonitor);
    m_TaskExecutorRTSP[Channel].PutIn(&frameForm->m_TaskRTSP);
}

// Counts consecutive failures, and any success resets the count to 0. For example, fail, fail,
// success, fail leaves 1.
void FrameFormManager::UpdateDecodeFailedTimes(int32_t Channel, bool DecodeSucceeded) {
    if (DecodeSucceeded) {
        m_DecodeFailedTimes[Channel].store(0);
    } else {
        m_DecodeFailedTimes[Channel].fetch_add(1);
    }
}

int32_t FrameFormManager::GetDecodeFailedTimes(int32_t Channel) { return m_DecodeFailedTimes[Channel].load(); }

// A form is deleted only when it has no reference left and its container still maps it. If either
// check fails, an error is logged and the form stays where it is.
void FrameFormManager::DeleteFrameForm(FrameForm* frameForm) {
    const uint32_t refs = frameForm->m_RefNum.load();
    if (refs != 0 || !m_FrameFormContainer[frameForm->m_Channel].DeleteUnreferenced(frameForm)) {
        LogError << "ERROR, delete frame form failed, channel: " << frameForm->m_Channel
                 << ", frame id: " << frameForm->m_FrameID << ", ref num is not 0, is:" << frameForm->m_RefNum.load()
                 << streamEndl;
    }
}

// Freeing is two-stage. Forms collected on the previous call are deleted now, and then the forms
// the containers have just released are collected for the next call, so each form is freed at
// least one call (two scan passes) after it left its container.
void FrameFormManager::FrameFormFree() {
    for (FrameForm* form : m_FrameFormWaitFree) delete form;
    m_FrameFormWaitFree.clear();
    m_FrameFormContainer[0].GetWaitFree(m_FrameFormWaitFree);
    m_FrameFormContainer[1].GetWaitFree(m_FrameFormWaitFree);
}

void FrameFormManager::PutTaskExecutorFuse(BaseTask* task) { m_TaskExecutorFuse.PutIn(task); }

int32_t FrameFormManager::GetWorkMode() { return m_WorkMode; }

bool FrameFormManager::GetSlaveX3ConnectedFlag() { return m_SlaveX3Connected; }

int32_t FrameFormManager::GetChannelNumber() { return m_ChannelNumber; }

void FrameFormManager::ScanPass() {
    for (int32_t channel = 0; channel < m_ChannelNumber && channel < FRAME_FORM_CHANNEL_MAX; ++channel) {
        std::list<FrameForm*> timedOut, decodeHung;
        m_FrameFormContainer[channel].GetTimeOut(timedOut, decodeHung);
        // A hung decode on any channel ends the process rather than the form.
        if (!decodeHung.empty()) {
            LogError << VRD_APP_ERROR_TEXT << VrdErrorCode_DecodeTimeo << ", channel: " << channel
                     << ", sn: " << decodeHung.front()->m_FrameID << ", exit app" << streamEndl;
            TovraneSpace::FatalExit();
        }
        // A timed-out form that still has references is only cancelled; one with none is deleted
        // now.
        for (FrameForm* form : timedOut) {
            if (form->m_RefNum.load() != 0) {
                form->CancelTask();
            } else {
                DeleteFrameForm(form);
            }
        }
    }
    // Freeing runs only on every second pass, which gives forms released on this pass a full pass
    // before they are deleted.
    if (++m_ScanPassCount % 2 == 0) {
        FrameFormFree();
    }
}

bool FrameFormManager::Run(uint32_t /*threadIndex*/) {
    ScanPass();
    PipelinePause(1000);
    return true;
}

// ---- Alignment ----

void FrameFormManager::ResetFrameAlign(const std::string& Msg, bool CleanFrameDiff) {
    // Only the flags are set here; the reset itself happens on the next ChooseFramesFuse, under
    // the same lock.
    LogWarn << "ResetFrameAlign, reset frame align by " << Msg << streamEndl;
    std::lock_guard<std::mutex> lock(m_AlignMutex);
    // CleanFrameDiff also makes the reset forget the learned offset; without it, only the window
    // and the forms are cleared.
    m_CleanFrameDiff = CleanFrameDiff;
    m_ResetFrameAlignFlag = true;
}

// All entries are summed but the total is divided by the filled count; the unfilled entries are 0
// and add nothing. For example, entries 30, -10, 0, 0 with N = 2 give 10. The caller holds
// m_AlignMutex.
double FrameFormManager::GetAverageSlidingTime() {
    int64_t sum = 0;
    for (int64_t v : m_SlidingTimeList) sum += v;
    return m_SlidingTimeN > 0 ? static_cast<double>(sum) / m_SlidingTimeN : 0.0;
}

// Every entry is shifted, so once the window is full its mean moves by exactly MoveValue.
void FrameFormManager::MoveSlidingTimeListAvg(int64_t MoveValue) {
    for (int64_t& v : m_SlidingTimeList) v += MoveValue;
}

// Read under the alignment lock because ChooseFramesFuse changes the value.
int64_t FrameFormManager::GetFrameSeqDiff() {
    std::lock_guard<std::mutex> lock(m_AlignMutex);
    return m_FrameSeqDiff;
}

// Leaves the queuing of the chosen forms, and the dropping of their references, to the caller.
bool FrameFormManager::GetFramesFuse(FrameForm* frameForm, FrameFormFuse& frameFormFuse) {
    std::lock_guard<std::mutex> lock(m_AlignMutex);
    return ChooseFramesFuse(frameForm, frameFormFuse);
}

// Choosing and queuing happen under one lock, so fusion tasks are queued in the order their pairs
// were chosen.
bool FrameFormManager::FuseChosenFrames(FrameForm* frameForm) {
    std::lock_guard<std::mutex> lock(m_AlignMutex);
    FrameFormFuse fuse;
    // Every failing choice leaves both entries null, so Free has nothing to release.
    if (!ChooseFramesFuse(frameForm, fuse)) {
        fuse.Free();
        return false;
    }
    // The task takes over the reference each chosen form got from GetOldestForm.
    PutTaskExecutorFuse(new FrameFormFuseTask(fuse));
    return true;
}

// The caller holds m_AlignMutex. On true, frameFormFuse holds the chosen forms, each with one
// reference for the caller. On false, any form taken has had its reference dropped, and a dropped
// form is marked with its fuse flag.
bool FrameFormManager::ChooseFramesFuse(FrameForm* frameForm, FrameFormFuse& frameFormFuse) {
    // With one channel, the oldest form the container gives is fused alone, with no offset or
    // window.
    if (m_ChannelNumber < 2) {
        FrameForm* oldest = m_FrameFormContainer[0].GetOldestForm(true);
        if (oldest == nullptr) return false;
        oldest->m_MonitorFuseReadyFlag.store(true);
        frameFormFuse.m_FrameForm[0] = oldest;
        return true;
    }

    auto clearWindow = [this] {
        std::fill(m_SlidingTimeList.begin(), m_SlidingTimeList.end(), 0);
        m_SlidingTimeN = 0;
        m_SlidingTimeListPos = 0;
    };
    // A requested reset, or 20 drops in a row, clears the window and both containers and skips
    // this call. The offset is forgotten too when the drop count triggered the reset or the
    // request asked for it.
    if (m_ResetFrameAlignFlag || m_DeleteFrameTimes >= kMaxDeleteFrameTimes) {
        clearWindow();
        const bool byRequest = m_ResetFrameAlignFlag;
        if (m_CleanFrameDiff || m_DeleteFrameTimes >= kMaxDeleteFrameTimes) {
            m_FrameSeqDiff = 0;
            m_FrameSeqDiffFirstSet = false;
        }
        m_DeleteFrameTimes = 0;
        m_FrameFormContainer[0].ClearAllForm();
        m_FrameFormContainer[1].ClearAllForm();
        LogWarn << "Frame sync reset by [" << (byRequest ? "align" : "times of frame delete") << "]." << streamEndl;
        m_ResetFrameAlignFlag = false;
        return false;
    }

    // Each chosen form carries a reference from its container's lock on.
    FrameForm* form0 = m_FrameFormContainer[0].GetOldestForm(true);
    FrameForm* form1 = m_FrameFormContainer[1].GetOldestForm(true);
    auto release = [](FrameForm* f) {
        if (f != nullptr) f->DelRef();
    };
    // Both channels are needed; a lone form's reference is given back and the form waits for a
    // later call.
    if (form0 == nullptr || form1 == nullptr) {
        release(form0);
        release(form1);
        return false;
    }
    const uint64_t id0 = form0->m_FrameID, id1 = form1->m_FrameID;
    const uint64_t ts0 = form0->m_Timestamp.load(), ts1 = form1->m_Timestamp.load();
    // The unsigned subtraction followed by a signed cast gives the signed difference; for example,
    // ids 100 and 103 give -3.
    const int64_t diff = static_cast<int64_t>(id0 - id1);

    if (!m_FrameSeqDiffFirstSet) {
        // The offset is learned from a pair of one moment. The oldest ready forms of the two
        // channels need not be one: after a reset, one channel's first forms may still be
        // under way when the other's are ready, and an offset learned from them would pair
        // every frame with another moment until the full window corrects it, frame by frame.
        // So while the two lie further apart than the window allows, the older one goes, as
        // for a mismatching pair; after as many drops as a reset allows, the pair at hand
        // teaches the offset whatever its times.
        const int64_t tsDiff = static_cast<int64_t>(ts0 - ts1);
        // For example, with a threshold of 40, stamps ts0 = 1000 and ts1 = 1100 differ by 100, so
        // channel 0's form, the older one, is dropped. The second test lets the 20th drop fall
        // through and learn the offset from the pair instead.
        if (static_cast<double>(tsDiff < 0 ? -tsDiff : tsDiff) > m_TimestampDiffThreshold1 &&
            m_DeleteFrameTimes + 1 < kMaxDeleteFrameTimes) {
            const bool dropOne = ts1 < ts0;
            FrameForm* dropped = dropOne ? form1 : form0;
            // A form is dropped by setting its fuse flag without handing it on for fusion.
            dropped->m_MonitorFuseReadyFlag.store(true);
            LogWarn << "Delete frame before sync, kdu: channel: " << (dropOne ? 1 : 0) << ", sn: " << dropped->m_FrameID
                    << ", frame seq diff: " << diff << ", time diff: " << tsDiff << streamEndl;
            release(form0);
            release(form1);
            ++m_DeleteFrameTimes;
            return false;
        }
        // Otherwise the pair teaches the offset; for example, ids 100 and 103 set m_FrameSeqDiff
        // to -3.
        m_FrameSeqDiff = diff;
        m_FrameSeqDiffFirstSet = true;
    } else {
        // For example, with a learned -3, ids 105 and 107 give a diff of -2 and an off of 1, which
        // is a one-frame mismatch.
        const int64_t off = diff - m_FrameSeqDiff;
        // A jump this large is treated as a break: the offset, the window and both containers are
        // cleared, and the offset is relearned from later forms.
        if (off >= kFrameSeqJump || off <= -kFrameSeqJump) {
            clearWindow();
            m_FrameSeqDiff = 0;
            m_FrameSeqDiffFirstSet = false;
            m_DeleteFrameTimes = 0;
            release(form0);
            release(form1);
            m_FrameFormContainer[0].ClearAllForm();
            m_FrameFormContainer[1].ClearAllForm();
            LogWarn << "Frame sync reset 2." << streamEndl;
            return false;
        }
        if (off != 0) {
            // The older form goes; on equal time stamps channel 0's.
            const bool dropOne = ts1 < ts0;
            (dropOne ? form1 : form0)->m_MonitorFuseReadyFlag.store(true);
            release(form0);
            release(form1);
            LogWarn << "Delete frame, kdu: channel: " << (dropOne ? 1 : 0) << ", sn: " << frameForm->m_FrameID
                    << ", buf size: " << static_cast<uint64_t>(m_FrameFormContainer[0].Size()) << ", "
                    << static_cast<uint64_t>(m_FrameFormContainer[1].Size()) << ", frame seq diff: " << diff
                    << ", target: " << m_FrameSeqDiff << streamEndl;
            // Consecutive drops are counted toward the reset at kMaxDeleteFrameTimes.
            ++m_DeleteFrameTimes;
            return false;
        }
    }

    // A matched pair.
    m_DeleteFrameTimes = 0;
    // The window keeps ts0 - ts1 of matched pairs in a ring of m_SlidingTimeNMax entries,
    // overwriting the oldest once it is full.
    m_SlidingTimeList[static_cast<size_t>(m_SlidingTimeListPos)] = static_cast<int64_t>(ts0 - ts1);
    m_SlidingTimeListPos = (m_SlidingTimeListPos + 1) % m_SlidingTimeNMax;
    // The offset is corrected only from a full window, and from then on it can change once per
    // matched pair.
    if (m_SlidingTimeN < m_SlidingTimeNMax) {
        ++m_SlidingTimeN;
    } else {
        const double mean = GetAverageSlidingTime();
        // When channel 0's stamps run later on average, the offset is lowered by one and the
        // window is shifted down to match. For example, with a threshold of 40 and a mean of 60,
        // the offset -3 becomes -4 and the mean becomes 10.
        if (mean > m_TimestampDiffThreshold1) {
            MoveSlidingTimeListAvg(-kSlidingTimeMove);
            --m_FrameSeqDiff;
            LogWarn << "ATCF1, " << id0 << ", " << id1 << ", " << ts0 << ", " << ts1 << ", " << m_FrameSeqDiff << ", "
                    << mean << ", " << m_TimestampDiffThreshold1 << streamEndl;
        } else if (mean < -m_TimestampDiffThreshold1) {
            // This is the mirror case: when channel 1's stamps run later, the offset rises by one
            // and the window is shifted up.
            MoveSlidingTimeListAvg(kSlidingTimeMove);
            ++m_FrameSeqDiff;
            LogWarn << "ATCF2, " << id0 << ", " << id1 << ", " << ts0 << ", " << ts1 << ", " << m_FrameSeqDiff << ", "
                    << mean << ", " << -m_TimestampDiffThreshold1 << streamEndl;
        }
    }
    // Both forms of the pair get the fuse flag, as dropped forms do, and their references pass to
    // the caller.
    form0->m_MonitorFuseReadyFlag.store(true);
    form1->m_MonitorFuseReadyFlag.store(true);
    frameFormFuse.m_FrameForm[0] = form0;
    frameFormFuse.m_FrameForm[1] = form1;
    return true;
}

// ---- Fusion and the report ----

bool FrameFormManager::MonitorFramesFuse(FrameFormFuse& frameFormFuse, track_result_t& FuseTrackResult) {
    // Results are copied in channel order, skipping absent forms, and an absent channel's frame
    // index stays 0.
    std::vector<frame_detect_result_t> results;
    int32_t index[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        FrameForm* form = frameFormFuse.m_FrameForm[i];
        if (form == nullptr) continue;
        results.push_back(form->m_MonitorFrameDetectResult);
        index[i] = static_cast<int32_t>(form->m_FrameID);
    }
    const std::string info = frameFormFuse.GetFrameFormInfo();
    // Only the tracker call is timed, on the monotonic clock so that a wall-clock change cannot
    // skew it.
    const uint64_t t0 = GetMonotonicTime();
    m_Tracker.track_object_list(results, 0, index[0], index[1], FuseTrackResult);
    const uint64_t t1 = GetMonotonicTime();
    LogDebug << "info: " << info << ", fuse frame spent: " << t1 - t0 << " ms" << streamEndl;
    LogDebug << "info: " << info << ", algo_info, fuse_frame_info, count, head: "
             << static_cast<uint32_t>(FuseTrackResult.head_tracking_line.size())
             << ", luggage: " << static_cast<uint32_t>(FuseTrackResult.buggage_tracking_line.size()) << streamEndl;
    const struct {
        const std::vector<obj_tracking_result_t>* lines;
        const char* kind;
    } kinds[] = {{&FuseTrackResult.head_tracking_line, "head object"},
                 {&FuseTrackResult.buggage_tracking_line, "buggage object"}};
    for (const auto& k : kinds) {
        // Each line's position is its last kf_corr point and last height, or 0 for a part the line
        // lacks.
        for (size_t j = 0; j < k.lines->size(); ++j) {
            const obj_tracking_result_t& line = (*k.lines)[j];
            const auto& kf = line.FEATURE.location.kf_corr;
            const auto& h = line.FEATURE.height.val;
            LogDebug << "info: " << info << ", algo_info, fuse_frame_info, " << k.kind
                     << ", index: " << static_cast<uint32_t>(j) << ", id: " << line.BASE.id << ", pos: ("
                     << (kf.empty() ? 0.0 : kf.back().x) << "," << (kf.empty() ? 0.0 : kf.back().y) << ","
                     << (h.empty() ? 0.0 : h.back()) << ")" << streamEndl;
        }
    }
    if (m_DataCollecter != nullptr) {
        // Records which frame ids fed this fusion, with 0 for an absent channel.
        m_DataCollecter->WriteObjectTrackMonitorInputSN(static_cast<uint64_t>(static_cast<int64_t>(index[0])),
                                                        static_cast<uint64_t>(static_cast<int64_t>(index[1])));
    }
    return true;
}

// Success means a 0 return from the send, and the log line names FrameID2 only with two channels.
bool FrameFormManager::SendObjectInfo2A7(PALKTFrameInfo* FrameInfo) {
    const int ret = PALKTSendObjInfo2Client(&m_PalkBSTMHandle, FrameInfo);
    std::string info = FrameInfo != nullptr ? std::to_string(FrameInfo->FrameID1) : std::string("-");
    if (m_ChannelNumber > 1 && FrameInfo != nullptr) info += " " + std::to_string(FrameInfo->FrameID2);
    if (ret == 0) {
        LogDebug << "send to A7 succeeded, " << info << streamEndl;
    } else {
        LogDebug << "send to A7 failed, " << info << ", ret: " << ret << streamEndl;
    }
    LogDebug << "send to A7, ret=" << ret << ", info=" << static_cast<const PALKTFrameInfo*>(FrameInfo) << streamEndl;
    return ret == 0;
}

// ---- Board to board ----

bool FrameFormManager::SendFrameDetectResult(FrameForm* frameForm) {
    if (frameForm == nullptr) {
        LogError << "SendFrameDetectResult, input frame form is null, not process" << streamEndl;
        return false;
    }
    LogDebug << "task_trace: send frame detect result, begin, " << frameForm->m_Channel << "_" << frameForm->m_FrameID
             << streamEndl;
    // The tracker turns the extraction result into the text sent over the board link; a master
    // receives such text in ProcessFrameDetectResult.
    const std::string text = m_Tracker.frame_detect_result_serialize(frameForm->m_MonitorFrameDetectResult);
    if (m_PalkKTSTM != nullptr) {
        // The link takes turns under its own lock: sends from several executors never overlap.
        // The master takes the message's send time less the frame's stamp as the time the
        // frame was held, so the stamp is read off the wall clock as it is at the send: a
        // clock set meanwhile (the controller sets it) never enters that difference.
        m_PalkKTSTM->SendFrameDetectResult(frameForm->m_FrameID, frameForm->m_FrameQuality.load(),
                                           frameForm->TimestampOnWallClockNow(), text);
    }
    LogDebug << "task_trace: send frame detect result, end, " << frameForm->m_Channel << "_" << frameForm->m_FrameID
             << streamEndl;
    return true;
}

bool FrameFormManager::ProcessFrameDetectResult(uint64_t FrameID, int32_t FrameQuality, uint64_t Timestamp,
                                                const std::string& FrameDetectResult) {
    // Only a board with a connected slave accepts results, and they always go to channel 1.
    if (!m_SlaveX3Connected) {
        LogWarn << "ProcessFrameDetectResult, under 1 kdu mode, not process result" << streamEndl;
        return false;
    }
    LogDebug << "task_trace: process frame detect result, begin, 1_" << FrameID << streamEndl;
    bool bnew = false;
    FrameForm* form = GetAndNewForm(1, FrameID, bnew);
    // A new form here queues only its finisher task and drops the four references of the step
    // tasks it never runs, so 5 - 4 leaves the finisher's.
    if (bnew) {
        LogDebug << "task_trace: ProcessFrameDetectResult InitTask begin, Channel=" << 1 << streamEndl;
        m_TaskExecutorSetFrameDetectResultFinish.PutIn(&form->m_TaskSetFrameDetectResultFinish);
        form->DelRef(4);
        LogDebug << "task_trace: ProcessFrameDetectResult InitTask end, Channel=" << 1 << streamEndl;
    }
    // The result is stored before this thread's reference is dropped, which could otherwise end
    // the form first.
    const bool stored = form->SetFrameDetectResult(FrameID, FrameQuality, Timestamp, FrameDetectResult);
    CallBackTaskEnd(form);  // this thread's reference (GetAndNewForm)
    // A refused duplicate has still dropped this thread's reference above, so no reference is left
    // behind.
    if (!stored) {
        return false;
    }
    LogDebug << "task_trace: process frame detect result, end, 1_" << FrameID << streamEndl;
    return true;
}
