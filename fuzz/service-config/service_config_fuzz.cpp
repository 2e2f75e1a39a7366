// Each input becomes the service's user configuration file; both loaders read it. Every
// text field must stay terminated within its 4,096 bytes, and no more sensor entries
// may be written than the group holds (none at all for a refused sensor count).

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "KTglobaldef/Config/KTconfig.h"
#include "KTglobaldef/log/logfile.h"
#include "load_common_configuration.h"
#include "load_heartbeat_configuration.h"
#include "osal/data_root.h"

namespace {

template <size_t N>
void CheckTerminated(const char_t (&text)[N]) {
    if (memchr(text, 0, N) == nullptr) std::abort();
}

bool SensorEntryClear(const CommonConfigurationGroup& g, int32_t i) {
    return g.KduIP[i][0] == 0 && g.KduSTIPPort[i] == 0 && g.KduBTMPort[i] == 0 && g.TerminalType[i] == 0 &&
           !g.MuteAudio[i];
}

void Check(const CommonConfigurationGroup& g, const HeartbeatConfig& h) {
    CheckTerminated(g.NetcardName);
    CheckTerminated(g.ModuleName);
    CheckTerminated(g.SerialNumber);
    CheckTerminated(g.VendorName);
    CheckTerminated(g.LocalIP);
    CheckTerminated(g.KduIP[0]);
    CheckTerminated(g.KduIP[1]);
    CheckTerminated(g.SlaveIP);
    CheckTerminated(g.ModelConfigPath);
    CheckTerminated(g.AlgoConfigPath);
    CheckTerminated(g.DataCollecterFileRootName);
    CheckTerminated(g.StartTime);
    CheckTerminated(g.EndTime);
    CheckTerminated(g.AudioDeviceName);
    CheckTerminated(h.LocalHeartbeatIpAddress);
    CheckTerminated(h.DaemonServerIpAddress);
    // Entries at or beyond the sensor count are never written; a count of two or more
    // is refused before any entry.
    const int32_t written = g.KduNumber >= kMaxKduNumber ? 0 : (g.KduNumber < 0 ? 0 : g.KduNumber);
    for (int32_t i = written; i < kMaxKduNumber; ++i) {
        if (!SensorEntryClear(g, i)) std::abort();
    }
    if (g.AudioRepeatTimesList.size() > g.AudioFileList.size() ||
        g.AudioFileList.size() > g.AudioRepeatTimesList.size() + 1) {
        std::abort();
    }
    for (int32_t slot = 0; slot < kEventTimerSlotNumber; ++slot) {
        if ((slot < kFirstEventTimerSlot || slot >= kFirstEventTimerSlot + 22) && g.EventTimersTimeoutValueArray[slot]) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Log lines go to a folder that is never created, so they are dropped.
    TovraneSpace::GetStringConfig().SetValue("/logconfig/path", std::string("/nonexistent-palk-fuzz-root/log"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    static const std::string folder = [] {
        std::string f = palk::DataPath("service_config_fuzz");
        mkdir(palk::DataRoot().c_str(), 0755);
        mkdir(f.c_str(), 0755);
        return f;
    }();
    const std::string user = folder + "/user_palk_config.xml";
    FILE* file = fopen(user.c_str(), "wb");
    if (file == nullptr) return 0;
    if (size != 0) fwrite(data, 1, size, file);
    fclose(file);

    ConfigurationManagerPtr store(new FileConfigurationManager());
    if (XXX_FAILED(store->Open((folder + "/default_palk_config.xml").c_str(), user.c_str())) ||
        XXX_FAILED(store->Load())) {
        return 0;
    }
    auto group = std::make_unique<CommonConfigurationGroup>();
    auto heartbeat = std::make_unique<HeartbeatConfig>();
    (void)LoadCommonConfiguration(store, *group);
    (void)LoadHeartbeatConfiguration(store, *heartbeat);
    Check(*group, *heartbeat);
    // The queued log lines are written (and dropped) now, so that no input looks like a leak.
    TovraneSpace::FileThread::Instance().CloseAll();
    return 0;
}
