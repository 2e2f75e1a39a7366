// libFuzzer target: rtsp_server.json as RtspServerConfig::LoadConfig reads it, and the
// channel types it then answers.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "KTglobaldef/Config/KTconfig.h"
#include "rtsp_server.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Log lines go to a folder that is never created, so they are dropped.
    TovraneSpace::GetStringConfig().SetValue("/logconfig/path", std::string("/nonexistent-palk-fuzz-root/log"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    // The file lives in memory (a disk file rewritten for every input costs a flush each).
    static const int fd = memfd_create("rtsp_server.json", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, Data, Size, 0) != static_cast<ssize_t>(Size)) return 0;
    rtspcomponent::RtspServerConfig config(path);
    const bool loaded = config.LoadConfig();
    for (int32_t channel = -1; channel < 66; ++channel) {
        const int32_t type = config.GetChnVideoType(channel);
        if (!loaded && type != -1) __builtin_trap();
        if (type < -1 || type > 1) __builtin_trap();
    }
    return 0;
}
