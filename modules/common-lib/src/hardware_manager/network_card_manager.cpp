/*
 * Lists the machine's network interfaces through ioctls on a short-lived IPv4 datagram socket. It
 * caches each interface's name, MAC, IPv4 address and netmask as text in one static vector.
 * GetNetworkCardNumber must run first, because every other lookup only reads that cache, by index
 * or by name. Queries go through Query, so a test can substitute the system call with
 * SetQueryFunction.
 */
#include "hardware_manager/network_card_manager.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

std::vector<NetworkCardInfo> NetworkCardManager::s_NetworkCardInfos;

namespace {

NetworkCardManager::QueryFunction g_query = nullptr;

int Query(int fd, unsigned long request, void* argument) {
    if (g_query != nullptr) {
        return g_query(fd, request, argument);
    }
    return ::ioctl(fd, request, argument);
}

// Only AF_INET addresses are converted; any other family, or a failed conversion, gives empty
// text.
std::string AddressText(const sockaddr& Address) {
    if (Address.sa_family != AF_INET) {
        return std::string();
    }
    sockaddr_in in {};
    std::memcpy(&in, &Address, sizeof(in));
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &in.sin_addr, text, sizeof(text)) == nullptr) {
        return std::string();
    }
    return text;
}

}  // namespace

void NetworkCardManager::SetQueryFunction(QueryFunction Function) { g_query = Function; }

XXX_RESULT NetworkCardManager::GetNetworkCardNumber(size_t& Number) {
    // The list is cleared first, so after a socket or ioctl failure it stays empty and every
    // lookup finds nothing.
    s_NetworkCardInfos.clear();
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return XXX_E_SOCKET_CREATE;
    }
    // Ask with room for 16 interfaces; when the answer fills the room it may have
    // been cut, so ask again with twice as much.
    std::vector<ifreq> requests;
    int count = 0;
    // The room grows 16, 32, 64 and so on. If 16 entries come back from a room of 16, the list may
    // have been cut, so it asks again with 32. Once the room reaches 4096, a full answer is
    // accepted as it stands.
    for (size_t room = 16;; room *= 2) {
        requests.assign(room, ifreq());
        ifconf conf {};
        conf.ifc_len = static_cast<int>(room * sizeof(ifreq));
        conf.ifc_req = requests.data();
        if (Query(fd, SIOCGIFCONF, &conf) < 0) {
            std::printf("ioctl: %s [%s:%d]\n", std::strerror(errno), __FILE__, __LINE__);
            ::close(fd);
            return XXX_E_FAIL;
        }
        // ifc_len comes back as the number of bytes filled, which gives the count of entries.
        count = conf.ifc_len / static_cast<int>(sizeof(ifreq));
        if (static_cast<size_t>(count) < room || room >= 4096) {
            break;
        }
    }
    std::printf("interface num = %d\n", count);
    for (int i = count - 1; i >= 0; --i) {
        NetworkCardInfo info;  // a fresh record: a failed query leaves its text empty
        // One extra zeroed byte keeps a name that fills all IFNAMSIZ bytes terminated.
        char name[IFNAMSIZ + 1] = {};
        std::memcpy(name, requests[i].ifr_name, IFNAMSIZ);
        info.AdapterName = name;

        ifreq query {};
        std::memcpy(query.ifr_name, requests[i].ifr_name, IFNAMSIZ);
        if (Query(fd, SIOCGIFHWADDR, &query) == 0) {
            const unsigned char* mac = reinterpret_cast<const unsigned char*>(query.ifr_hwaddr.sa_data);
            // Twelve hex digits plus a terminator, taken from the first 6 bytes of the hardware
            // address.
            char text[13] = {};
            std::snprintf(text, sizeof(text), "%02x%02x%02x%02x%02x%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                          mac[5]);
            info.MacAddress = text;
        }
        // Only the union is cleared between queries, so ifr_name stays set and nothing from the
        // previous answer carries over.
        std::memset(&query.ifr_ifru, 0, sizeof(query.ifr_ifru));
        if (Query(fd, SIOCGIFADDR, &query) == 0) {
            info.IpAddress = AddressText(query.ifr_addr);
        }
        std::memset(&query.ifr_ifru, 0, sizeof(query.ifr_ifru));
        if (Query(fd, SIOCGIFNETMASK, &query) == 0) {
            info.SubnetMask = AddressText(query.ifr_netmask);
        }
        s_NetworkCardInfos.push_back(info);
    }
    ::close(fd);
    Number = s_NetworkCardInfos.size();
    return XXX_OK;
}

std::string NetworkCardManager::GetNetworkCardName(size_t Index) {
    return Index < s_NetworkCardInfos.size() ? s_NetworkCardInfos[Index].AdapterName : std::string();
}

std::string NetworkCardManager::GetNetworkCardMac(size_t Index) {
    return Index < s_NetworkCardInfos.size() ? s_NetworkCardInfos[Index].MacAddress : std::string();
}

std::string NetworkCardManager::GetNetworkCardIpAddr(size_t Index) {
    return Index < s_NetworkCardInfos.size() ? s_NetworkCardInfos[Index].IpAddress : std::string();
}

// Takes the first exact, case-sensitive name match. The pointer refers into the vector and is no
// longer valid after the next GetNetworkCardNumber clears it.
const NetworkCardInfo* NetworkCardManager::Find(const char_t* NetworkCardName) {
    if (NetworkCardName == nullptr) {
        return nullptr;
    }
    for (const NetworkCardInfo& info : s_NetworkCardInfos) {
        if (info.AdapterName == NetworkCardName) {
            return &info;
        }
    }
    return nullptr;
}

std::string NetworkCardManager::GetNetworkCardMacEx(const char_t* NetworkCardName) {
    const NetworkCardInfo* info = Find(NetworkCardName);
    return info != nullptr ? info->MacAddress : std::string();
}

std::string NetworkCardManager::GetNetworkCardIpAddrEx(const char_t* NetworkCardName) {
    const NetworkCardInfo* info = Find(NetworkCardName);
    return info != nullptr ? info->IpAddress : std::string();
}

// For example, 'b' gives 11, 'B' gives 11 and 'g' gives 0.
uint8_t NetworkCardManager::GetDigial(char_t Character) {
    if (Character >= '0' && Character <= '9') {
        return static_cast<uint8_t>(Character - '0');
    }
    if (Character >= 'a' && Character <= 'f') {
        return static_cast<uint8_t>(Character - 'a' + 10);
    }
    if (Character >= 'A' && Character <= 'F') {
        return static_cast<uint8_t>(Character - 'A' + 10);
    }
    return 0;
}

// An empty MAC text, left when the hardware-address query failed, is shorter than 12 and is
// rejected. Each digit pair becomes one byte, so "a0" gives 10*16+0 = 160.
XXX_RESULT NetworkCardManager::MacBytes(const NetworkCardInfo* Info, uint8_t* Buffer, size_t BufferLength) {
    if (Info == nullptr || Buffer == nullptr || BufferLength < 6 || Info->MacAddress.size() < 12) {
        return XXX_E_INVALID_ARGUMENT;
    }
    for (size_t i = 0; i < 6; ++i) {
        Buffer[i] = static_cast<uint8_t>(GetDigial(Info->MacAddress[2 * i]) * 16 + GetDigial(Info->MacAddress[2 * i + 1]));
    }
    return XXX_OK;
}

XXX_RESULT NetworkCardManager::GetNetworkCardMac2(size_t Index, uint8_t* Buffer, size_t BufferLength) {
    return MacBytes(Index < s_NetworkCardInfos.size() ? &s_NetworkCardInfos[Index] : nullptr, Buffer, BufferLength);
}

XXX_RESULT NetworkCardManager::GetNetworkCardMacEx2(const char_t* NetworkCardName, uint8_t* Buffer,
                                                    size_t BufferLength) {
    return MacBytes(Find(NetworkCardName), Buffer, BufferLength);
}

XXX_RESULT NetworkCardManager::GetNetworkCardIpAddrEx2(const char_t* NetworkCardName, char_t* Buffer,
                                                       size_t BufferLength) {
    const NetworkCardInfo* info = Find(NetworkCardName);
    if (info == nullptr || Buffer == nullptr || info->IpAddress.size() + 1 > BufferLength) {
        return XXX_E_INVALID_ARGUMENT;
    }
    std::memcpy(Buffer, info->IpAddress.c_str(), info->IpAddress.size() + 1);
    return XXX_OK;
}
