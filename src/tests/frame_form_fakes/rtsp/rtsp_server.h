#pragma once
// Stand-in: the live-video server and its configuration reader as the pipeline calls
// them. Replaced by the header of platform/rtsp.

#include <cstdint>
#include <string>

namespace rtspcomponent {

class RtspServer {
public:
    explicit RtspServer(const std::string& ConfigPath);
    ~RtspServer();
    int32_t Init();
    int32_t Start();
    // 0 when the access unit was accepted.
    int32_t SendData(uint8_t* Data, int32_t Length, int32_t MediaType, int32_t Channel);
    int32_t Stop();
    int32_t DeInit();
};

class RtspServerConfig {
public:
    explicit RtspServerConfig(const std::string& ConfigPath);
    ~RtspServerConfig();
    bool LoadConfig();
    // 0 H.264, 1 H.265.
    int32_t GetChnVideoType(int32_t Channel);
};

}  // namespace rtspcomponent
