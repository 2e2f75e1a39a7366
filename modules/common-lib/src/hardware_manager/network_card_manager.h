#pragma once

#include <string>
#include <vector>

#include "osal/xxx_type_definitions.h"

typedef struct tagNetworkCardInfo {
    std::string AdapterName;
    std::string Description;  // always empty
    std::string MacAddress;   // 12 lowercase hex digits, empty when unknown
    std::string IpAddress;    // dotted decimal, empty when unknown
    std::string SubnetMask;   // dotted decimal, empty when unknown
    std::string Gateway;      // always empty
} NetworkCardInfo;

// The IPv4 interfaces of the machine. All operations are static and share one
// process-wide list without a lock: enumerate and look up from one thread.
class NetworkCardManager {
public:
    NetworkCardManager() = default;
    ~NetworkCardManager() = default;

    // Rebuilds the list (in the reverse of the system's order) and stores its size.
    // Prints "interface num = %d" to standard output.
    static XXX_RESULT GetNetworkCardNumber(size_t& Number);

    static std::string GetNetworkCardName(size_t Index);
    static std::string GetNetworkCardMac(size_t Index);
    static std::string GetNetworkCardIpAddr(size_t Index);
    static std::string GetNetworkCardMacEx(const char_t* NetworkCardName);
    static std::string GetNetworkCardIpAddrEx(const char_t* NetworkCardName);

    // The 6 MAC bytes; XXX_E_INVALID_ARGUMENT when there is no such entry, it has no
    // hardware address, or BufferLength is below 6 (nothing written then).
    static XXX_RESULT GetNetworkCardMac2(size_t Index, uint8_t* Buffer, size_t BufferLength);
    static XXX_RESULT GetNetworkCardMacEx2(const char_t* NetworkCardName, uint8_t* Buffer, size_t BufferLength);
    // The address text with its terminating zero.
    static XXX_RESULT GetNetworkCardIpAddrEx2(const char_t* NetworkCardName, char_t* Buffer, size_t BufferLength);

    // Value of one hexadecimal digit; any other character gives 0.
    static uint8_t GetDigial(char_t Character);

    // Test seam: the interface queries (ioctl on the query socket). Null restores
    // the system call.
    using QueryFunction = int (*)(int Descriptor, unsigned long Request, void* Argument);
    static void SetQueryFunction(QueryFunction Function);

private:
    static const NetworkCardInfo* Find(const char_t* NetworkCardName);
    static XXX_RESULT MacBytes(const NetworkCardInfo* Info, uint8_t* Buffer, size_t BufferLength);

    static std::vector<NetworkCardInfo> s_NetworkCardInfos;
};
