// The control protocol's packet reader on both paths: every chunk is read as a
// requester's acknowledgement (into the client's buffer) and as a control value on
// the server path (to a callback that asks for a reply of the size the input says).
#include <cstring>

#include "../devnet-stream/devnet_stream_fuzz.h"
#include "common_log.h"
#include "scdp_session.h"

namespace {

constexpr int kClientFd = 30000021;  // never open: replies fail to send, nothing else
int g_use_size = 0;

int OnControl(const char* value, int size, void*, ACKMsgPara* reply) {
    if (size < 0 || (size > 0 && value == nullptr)) __builtin_trap();
    volatile char last = size > 0 ? value[size - 1] : 0;
    (void)last;
    reply->Module = WENKM_REQUERY_ACK;
    reply->UseSize = g_use_size;
    if (g_use_size > 0 && g_use_size <= reply->ACKBufferSize) std::memset(reply->ACKBuffer, 'a', g_use_size);
    return 0;
}

bool Setup() {
    SocketRegisterLogImageFunc(QuietLog);
    SCDPInit(SCDP_MODULE_SERVER);
    SCDPInit(SCDP_MODULE_CLIENT);
    SCDPRegisterRecvCtrlMsg(OnControl, nullptr);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = Setup();
    (void)ready;
    if (size < 2) return 0;
    g_use_size = ((data[0] << 8) | data[1]) % 5000 - 100;
    ForEachChunk(data + 2, size - 2, [](const char* chunk, int n) {
        CtrlACKMsgPara ack = {nullptr, 0};
        if (SCDPAnalysisPacket(0, chunk, n, &ack) == WENKM_OK && ack.ACKBuffer != nullptr) {
            if (ack.RcvSize < 0 || ack.RcvSize > SCDPACKBufferSize()) __builtin_trap();
            volatile char last = ack.RcvSize > 0 ? ack.ACKBuffer[ack.RcvSize - 1] : 0;
            (void)last;
        }
        SCDPServerAnalysisPacket(kClientFd, chunk, n);
    });
    return 0;
}
