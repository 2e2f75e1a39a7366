/*
 * Fills a HeartbeatConfig from the configuration store through two local helpers that pass this
 * module's caller and section names to the string and integer record readers. The public function
 * calls them in a fixed chain that stops at the first failure, then raises a too-small interval to
 * 1.
 */
#include "load_heartbeat_configuration.h"

#include <cstring>

namespace {

const char_t kCaller[] = "LoadHeartbeatConfiguration";
const char_t kModule[] = "common_config";

template <size_t N>
bool Address(FileConfigurationManager* store, const char_t* record, char_t (&field)[N]) {
    std::memset(field, 0, N);
    // With N = 4096 the reader gets 4095, so the last byte, left zero by the memset, keeps the
    // text terminated.
    int32_t length = static_cast<int32_t>(N - 1);
    return XXX_SUCCEEDED(LoadStringRecord(store, kCaller, kModule, record, field, length));
}

bool Number(FileConfigurationManager* store, const char_t* record, int32_t& field) {
    return XXX_SUCCEEDED(LoadIntRecord(store, kCaller, kModule, record, field));
}

}  // namespace

XXX_RESULT LoadHeartbeatConfiguration(ConfigurationManagerPtr ConfigurationManager, HeartbeatConfig& Config) {
    FileConfigurationManager* store = ConfigurationManager.GetPtr();
    if (!Address(store, "local_heartbeat_socket_addr", Config.LocalHeartbeatIpAddress) ||
        !Number(store, "local_heartbeat_socket_port", Config.LocalHeartbeatPort) ||
        !Address(store, "daemon_listen_socket_addr", Config.DaemonServerIpAddress) ||
        !Number(store, "daemon_listen_socket_port", Config.DaemonServerPort) ||
        !Number(store, "local_heartbeat_interval_in_second", Config.LocalHeartbeatIntervalInSecond)) {
        return XXX_E_FAIL;
    }
    if (Config.LocalHeartbeatIntervalInSecond < 1) {
        Config.LocalHeartbeatIntervalInSecond = 1;
    }
    return XXX_OK;
}
