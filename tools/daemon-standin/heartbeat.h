#pragma once

// The stand-in's side of the daemon heartbeat: decoding one UDP datagram as the
// DaemonHeartbeatInfo the program's DaemonClient sends, and a receiver on a UDP port.

#include <cstddef>
#include <cstdint>
#include <string>

#include "daemon_service/daemon_client.h"

namespace standin {

enum class HeartbeatFault {
    None,
    WrongSize,       // not exactly sizeof(DaemonHeartbeatInfo) bytes
    NonZeroHeader,   // the 16-byte message header is not all zero
    UnterminatedName // no zero byte inside the 1,024-byte name field
};

struct HeartbeatDatagram {
    size_t Size = 0;
    bool ZeroHeader = false;
    uint32_t ProcessId = 0;
    std::string ProcessName;
    HeartbeatFault Fault = HeartbeatFault::None;
};

// Reads one datagram. A malformed one reports its first fault; the fields that could
// be read are filled.
HeartbeatDatagram DecodeHeartbeat(const uint8_t* data, size_t size);

const char* FaultName(HeartbeatFault fault);

// Receives heartbeats on a UDP socket bound to ADDR:PORT (dotted IPv4) and prints one
// line per datagram:
//   heartbeat size=1044 header=zero pid=1234 name=palk gap=1000ms
// ("gap=-" for the first; a malformed datagram: "malformed=<fault>" and the running
// count). Runs until `stop` is set or `count` datagrams arrived (0: no limit). Returns
// the number of malformed datagrams, or -1 when the socket could not be bound.
long RunHeartbeatReceiver(const std::string& addressPort, long count, volatile int* stop);

}  // namespace standin
