// Image streaming's parser on both sides: every chunk goes to a server's parser (as
// from a connected client with a record) and to the client side's (as from a sensor
// connection on stream channel 1); a delivered image must be of its stated size. Every
// chunk is also written as an image, with a stated size that may differ from the chunk's
// (such a write must be refused), and sent to the server's started client: it must
// receive exactly the accepted images.
#include <cstdlib>

#include "common_log.h"
#include "devnet_stream_fuzz.h"
#include "socket_client.h"
#include "socket_fd.h"
#include "stip_session.h"

namespace {

// Descriptors that are never open: parsing never sends, and nothing here closes them.
constexpr int kServerFd = 30000001;
constexpr int kClientFd = 30000002;
constexpr int kSensorFd = 30000003;

int OnImage(const ImageInfo* info, const char* image, int size, void*, int) {
    if (info == nullptr || image == nullptr || size < 0 || static_cast<uint32_t>(size) != info->ImageSize) {
        __builtin_trap();
    }
    volatile char last = size > 0 ? image[size - 1] : 0;  // the whole image is readable
    (void)last;
    return 0;
}

bool Setup() {
    SocketRegisterLogImageFunc(QuietLog);
    STIPInit(1, 0.0);
    ServerSocketFDInfo* table = STIPServerGetSocketFDInfo(2);
    AddServerSocket(table, kServerFd, 1);
    STIPServerAddClient(kServerFd, kClientFd, 2);
    SocketAddClientToList(STIPClientListOf(1), "10.0.0.1", kSensorFd, STIPMallocInfoHeadFunc);
    STIPRegisterRecvImageFunc(OnImage, 1, nullptr);
    StreamWriteCheck::Setup(StreamWriteCheck::Images(), kServerFd, kClientFd);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = Setup();
    (void)ready;
    ForEachChunk(data, size, [](const char* chunk, int n) {
        STIPAnalysisPacket(kServerFd, kClientFd, 2, chunk, n, 0);
        STIPAnalysisPacket(0, kSensorFd, 0, chunk, n, 1);
        StreamWriteCheck::WriteAndSend(chunk, n);
    });
    return 0;
}
