#pragma once

// The frame-form manager behind the pipeline port of the service: the packet road, the
// supervision and the service's start and stop reach FrameFormManager::Instance()
// through it once palk has bound it (SetFrameFormPort). No state of its own; each call
// runs on its caller's thread, as the manager's own call would.

#include "deep_learning_process_server.h"

class FrameFormManagerPort : public FrameFormPort {
public:
    static FrameFormManagerPort& Instance();

    bool InitResource(bool TestMode, DataCollecter* Collecter, bool SaveInferImage, const std::string& AlgoConfigPath,
                      const std::string& ModelConfigPath, int32_t ChannelNumber, void** PalkBSTMHandle,
                      int32_t RgbImageWidth, int32_t RgbImageHeight, int32_t WorkMode, bool SlaveX3Connected,
                      KTSTM* PalkKTSTM) override;
    void DeinitResource() override;
    bool ProcessImage(int32_t Channel, uint64_t Timestamp, tagImageFrame* Frame, int32_t FrameSize) override;
    int32_t GetDecodeFailedTimes(int32_t Channel) override;
    void ResetFrameAlign(const std::string& Msg, bool CleanFrameDiff) override;
    bool ProcessFrameDetectResult(uint64_t FrameID, int32_t FrameQuality, uint64_t Timestamp,
                                  std::string& FrameDetectResult) override;

private:
    FrameFormManagerPort() = default;
};
