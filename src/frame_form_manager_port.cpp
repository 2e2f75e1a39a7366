/*
 * Forwards each FrameFormPort call to FrameFormManager::Instance() and returns its result
 * unchanged, adding no state, no checks and no locking of its own. Every call runs on its caller's
 * thread, so the manager's own rules on which thread calls what still apply.
 */
#include "frame_form_manager_port.h"

#include "frame_form_manager.h"

// A function-local static, built on the first call and only once, even when first calls race
// (C++11 static initialisation); its private constructor leaves this the only instance.
FrameFormManagerPort& FrameFormManagerPort::Instance() {
    static FrameFormManagerPort port;
    return port;
}

bool FrameFormManagerPort::InitResource(bool TestMode, DataCollecter* Collecter, bool SaveInferImage,
                                        const std::string& AlgoConfigPath, const std::string& ModelConfigPath,
                                        int32_t ChannelNumber, void** PalkBSTMHandle, int32_t RgbImageWidth,
                                        int32_t RgbImageHeight, int32_t WorkMode, bool SlaveX3Connected,
                                        KTSTM* PalkKTSTM) {
    return FrameFormManager::Instance().InitResource(TestMode, Collecter, SaveInferImage, AlgoConfigPath,
                                                     ModelConfigPath, ChannelNumber, PalkBSTMHandle, RgbImageWidth,
                                                     RgbImageHeight, WorkMode, SlaveX3Connected, PalkKTSTM);
}

void FrameFormManagerPort::DeinitResource() { FrameFormManager::Instance().DeinitResource(); }

// Frame arrives non-const through the port interface and passes on as const: the manager only
// reads the packet.
bool FrameFormManagerPort::ProcessImage(int32_t Channel, uint64_t Timestamp, tagImageFrame* Frame,
                                        int32_t FrameSize) {
    return FrameFormManager::Instance().ProcessImage(Channel, Timestamp, Frame, FrameSize);
}

int32_t FrameFormManagerPort::GetDecodeFailedTimes(int32_t Channel) {
    return FrameFormManager::Instance().GetDecodeFailedTimes(Channel);
}

void FrameFormManagerPort::ResetFrameAlign(const std::string& Msg, bool CleanFrameDiff) {
    FrameFormManager::Instance().ResetFrameAlign(Msg, CleanFrameDiff);
}

// The non-const reference binds to the manager's const reference parameter, so the caller's string
// is only read.
bool FrameFormManagerPort::ProcessFrameDetectResult(uint64_t FrameID, int32_t FrameQuality, uint64_t Timestamp,
                                                    std::string& FrameDetectResult) {
    return FrameFormManager::Instance().ProcessFrameDetectResult(FrameID, FrameQuality, Timestamp,
                                                                 FrameDetectResult);
}
