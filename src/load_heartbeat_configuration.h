#pragma once

// The daemon heartbeat's settings: five records of "default_configuration" /
// "common_config", read at start-up into the service's HeartbeatConfig, and the UDP
// client that sends the heartbeats with them.

#include <cstdint>

#include "daemon_service/daemon_client.h"
#include "load_common_configuration.h"

typedef struct tagHeartbeatConfig {
    DaemonClient Daemon;
    char_t LocalHeartbeatIpAddress[4096] = {};
    int32_t LocalHeartbeatPort = 0;
    char_t DaemonServerIpAddress[4096] = {};
    int32_t DaemonServerPort = 0;
    // At least 1 after loading.
    int32_t LocalHeartbeatIntervalInSecond = 0;
} HeartbeatConfig;

// Reads "local_heartbeat_socket_addr", "local_heartbeat_socket_port",
// "daemon_listen_socket_addr", "daemon_listen_socket_port" and
// "local_heartbeat_interval_in_second" in this order, one info line each; an interval
// below 1 becomes 1. 0, or 0x80000000 at the first record that cannot be read (an
// address of 4,096 characters or more included); the later records keep their values.
XXX_RESULT LoadHeartbeatConfiguration(ConfigurationManagerPtr ConfigurationManager, HeartbeatConfig& Config);
