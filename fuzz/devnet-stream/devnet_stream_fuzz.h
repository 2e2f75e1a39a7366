// Splits a fuzz input into chunks the way a socket might deliver them: each chunk is
// a 2-byte length (taken modulo what is left) followed by its bytes; each chunk is
// handed over in a heap copy of exactly its size, so that any read past it is caught.
#ifndef FUZZ_DEVNET_STREAM_FUZZ_H
#define FUZZ_DEVNET_STREAM_FUZZ_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <utility>

#include "send_packet.h"
#include "socket_fd.h"
#include "stip_session.h"
#include "stop_session.h"
#include "wenk_log.h"

// A log sink that drops every line (a fuzz run writes millions).
inline void QuietLog(wenkm_log_level_t, const char*, ...) {}

template <typename Use>
void ForEachChunk(const uint8_t* data, size_t size, Use use) {
    size_t pos = 0;
    while (pos + 2 <= size) {
        size_t want = (static_cast<size_t>(data[pos]) << 8) | data[pos + 1];
        pos += 2;
        const size_t left = size - pos;
        const size_t n = left == 0 ? 0 : (want % (left + 1));
        char* chunk = static_cast<char*>(std::malloc(n == 0 ? 1 : n));
        if (n > 0) std::memcpy(chunk, data + pos, n);
        use(chunk, static_cast<int>(n));
        std::free(chunk);
        pos += n;
    }
}

// Writes whose stated size may differ from the bytes given, and the server's sends of
// what was stored to one started client, through the send seam. A write whose stated
// size is not the bytes given must be refused; every packet the client receives must be
// an acknowledgement, or a record whose stated size and bytes are exactly those of an
// accepted write (never bytes that were not given). Sends are cut short now and then,
// so that packets go out over several sends.
class StreamWriteCheck {
public:
    struct Kind {
        int server_type;      // 2: the LMRT image server; 4: the object server
        int ctrl_item;        // 37 or 49
        int data_item;        // 6 or 50
        size_t head_size;     // packet head, item head and the record head: 41 or 65
        size_t size_at;       // offset of the stated size in the packet
        size_t mark_at;       // offset of the 32-bit mark that names the write
    };
    static const Kind& Images() {
        static const Kind kind = {2, 37, 6, 41, 25, 17};
        return kind;
    }
    static const Kind& Objects() {
        static const Kind kind = {4, 49, 50, 65, 57, 61};
        return kind;
    }

    // Takes the send seam; the client (ClientFd, a connection of the kind's server) is
    // started by a request through the server's parser.
    static void Setup(const Kind& kind, int ServerFd, int ClientFd) {
        Get().kind_ = &kind;
        Get().client_fd_ = ClientFd;
        SendPacketSetSendFunc(&StreamWriteCheck::Send);
        std::string start = std::string("\x81\x42\x24\x18\x7E\xBD\xDB\xE7", 8);
        start.push_back(static_cast<char>(kind.ctrl_item));
        start += std::string("\x00\x00\x00\x0C", 4);
        if (kind.server_type == 2) {
            start += std::string("\x01\x01\x00\x14\x00\x00\x00\x05\x01\x40\x00\xF0", 12);
            STIPAnalysisPacket(ServerFd, ClientFd, kind.server_type, start.data(), static_cast<int>(start.size()), 0);
        } else {
            start += std::string("\x00\x01\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00", 12);
            STOPAnalysisPacket(ServerFd, ClientFd, kind.server_type, start.data(), static_cast<int>(start.size()));
        }
    }

    // Writes the chunk with a stated size chosen by its first bytes, then runs a few
    // send cycles for the client and checks what it received.
    static void WriteAndSend(const char* chunk, int n) {
        StreamWriteCheck& self = Get();
        const unsigned char* b = reinterpret_cast<const unsigned char*>(chunk);
        const unsigned first = n > 0 ? b[0] : 0;
        const unsigned second = n > 1 ? b[1] : 0;
        uint32_t stated = static_cast<uint32_t>(n);
        switch (first % 4) {
            case 1: stated = static_cast<uint32_t>(n) + 1 + second; break;
            case 2: stated = n > 0 ? static_cast<uint32_t>(n) - 1 - second % static_cast<uint32_t>(n) : 1; break;
            case 3: stated = 4194304; break;
            default: break;
        }
        // The object list's number goes out in its low 16 bits: marks stay below 65536.
        self.mark_ = self.mark_ % 65535 + 1;
        const uint32_t mark = self.mark_;
        int rc;
        if (self.kind_->server_type == 2) {
            ImageInfo info;
            std::memset(&info, 0, sizeof(info));
            info.ImageType = 5;
            info.ImageSequence = mark;
            info.ImageSize = stated;
            rc = STIPServerWriteImage(&info, chunk, n);
        } else {
            ObjectHeadPara head;
            std::memset(&head, 0, sizeof(head));
            std::strcpy(head.IPAddress, "10.0.0.3");
            head.ObjectSize = stated;
            head.ObjectNumber = mark;
            rc = STOPServerWriteObejct(&head, chunk, n);
        }
        if (stated != static_cast<uint32_t>(n)) {
            if (rc == 0) __builtin_trap();  // a write of bytes that were not given was taken
        } else if (rc == 0) {
            self.given_.emplace_back(mark, std::string(chunk, static_cast<size_t>(n)));
            if (self.given_.size() > 32) self.given_.pop_front();
        }
        const int cycles = 1 + static_cast<int>((n > 0 ? b[n - 1] : 0) % 4);
        for (int i = 0; i < cycles; ++i) {
            ServerSocketFDInfo* table = self.kind_->server_type == 2 ? STIPServerGetSocketFDInfo(2)
                                                                     : STOPServerGetSocketFDInfo();
            ClientSocketFDInfo* slot = table != nullptr ? SocketGetClientFDInfo(table, self.client_fd_) : nullptr;
            if (slot == nullptr) break;
            if (self.kind_->server_type == 2) {
                STIPServerSendProcess(slot, 2);
            } else {
                STOPServerSendProcess(slot, 4);
            }
        }
        self.CheckReceived();
    }

private:
    static StreamWriteCheck& Get() {
        static StreamWriteCheck check;
        return check;
    }
    static uint32_t U32(const std::string& s, size_t at) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data() + at);
        return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    }
    // The client's end of the connection: keeps what was sent to it, and cuts every
    // third send longer than an acknowledgement (those are never cut: a cut one costs
    // the connection).
    static ssize_t Send(int fd, const void* buffer, size_t length, int) {
        StreamWriteCheck& self = Get();
        if (fd != self.client_fd_) {
            errno = EBADF;
            return -1;
        }
        size_t n = length;
        if (length > 25 && ++self.sends_ % 3 == 0) {
            n = 1 + (self.sends_ * 53) % (length < 300 ? length : 300);
            if (n > length) n = length;
        }
        self.received_.append(static_cast<const char*>(buffer), n);
        return static_cast<ssize_t>(n);
    }
    void CheckReceived() {
        static const std::string head("\x81\x42\x24\x18\x7E\xBD\xDB\xE7", 8);
        while (received_.size() >= 9) {
            if (received_.compare(0, 8, head) != 0) __builtin_trap();
            const int item = static_cast<unsigned char>(received_[8]);
            if (item == kind_->ctrl_item) {
                if (received_.size() < 25) return;
                received_.erase(0, 25);
                continue;
            }
            if (item != kind_->data_item) __builtin_trap();
            if (received_.size() < kind_->head_size) return;
            const uint32_t size = U32(received_, kind_->size_at);
            if (received_.size() < kind_->head_size + size) return;
            const uint32_t mark = U32(received_, kind_->mark_at);
            bool found = false;
            for (const auto& write : given_) {
                if (write.first != mark) continue;
                found = write.second.size() == size && received_.compare(kind_->head_size, size, write.second) == 0;
                break;
            }
            if (!found) __builtin_trap();  // bytes that no accepted write gave
            received_.erase(0, kind_->head_size + size);
        }
    }

    const Kind* kind_ = nullptr;
    int client_fd_ = -1;
    uint32_t mark_ = 0;
    uint64_t sends_ = 0;
    std::deque<std::pair<uint32_t, std::string>> given_;
    std::string received_;
};

#endif
