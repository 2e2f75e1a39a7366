// Object streaming's parser on both sides: every chunk goes to the object server's
// parser (as from a connected client with a record) and to the client side's (as from
// a connection to an object server); a delivered list must be of its stated size. Every
// chunk is also written as an object list, with a stated size that may differ from the
// chunk's (such a write must be refused), and sent to the server's started client: it
// must receive exactly the accepted lists.
#include <cstdlib>
#include <cstring>

#include "common_log.h"
#include "devnet_stream_fuzz.h"
#include "socket_client.h"
#include "socket_fd.h"
#include "stop_session.h"

namespace {

constexpr int kServerFd = 30000011;
constexpr int kClientFd = 30000012;
constexpr int kPeerFd = 30000013;

int OnObjects(const char* head, int, const char* data, int size, int, void*) {
    ObjectHeadPara para;
    std::memcpy(&para, head, sizeof(para));
    if (data == nullptr || size < 0 || static_cast<uint32_t>(size) != para.ObjectSize ||
        std::memchr(para.IPAddress, 0, sizeof(para.IPAddress)) == nullptr) {
        __builtin_trap();
    }
    volatile char last = size > 0 ? data[size - 1] : 0;
    (void)last;
    return 0;
}

bool Setup() {
    SocketRegisterLogImageFunc(QuietLog);
    STOPInit(1);
    STOPInit(2);
    AddServerSocket(STOPServerGetSocketFDInfo(), kServerFd, 1);
    STOPServerAddClient(kServerFd, kClientFd, 4);
    SocketAddClientToList(STOPClientListOf(0), "10.0.0.2", kPeerFd, STOPMallocInfoHeadFunc);
    STOPRegisterRecvImageFunc(OnObjects, nullptr);
    StreamWriteCheck::Setup(StreamWriteCheck::Objects(), kServerFd, kClientFd);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = Setup();
    (void)ready;
    ForEachChunk(data, size, [](const char* chunk, int n) {
        STOPAnalysisPacket(kServerFd, kClientFd, 4, chunk, n);
        STOPAnalysisPacket(0, kPeerFd, 4, chunk, n);
        StreamWriteCheck::WriteAndSend(chunk, n);
    });
    return 0;
}
