/*
 * Implements the flat handle API on both sides of the link. On the server side, PALKTInitServer
 * creates a BSTMInfo, and PALKTSendObjInfo2Client turns a PALKTFrameInfo into styled JSON with
 * PackFrameInfo2Json. BSTMInfo::SendData then frames that text with a 32-byte head holding the
 * length and checksum, appends a NUL and hands it to BaseServerTransportModule. On the client
 * side, BCTMInfo gives its PALKTReportHandler to the client transport module, and the handler
 * turns packets, receive errors and closes into the user's callbacks. Both Init functions write
 * the handle only on success, and DestroyHandle runs Deinit, deletes the object and clears the
 * handle. Log text goes to the caller's sink, or to stdout when there is none.
 */
#include "PALKTransportModule.h"

#include "PALKTClient.h"
#include "PALKTServer.h"
#include "framed/CheckSum32.h"

#include <json/json.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The bytes before the JSON text: the packet length sits at offsets 0-3 and the checksum at 12-15,
// and every other head byte is zero.
constexpr size_t kHeadSize = 32;

// Writes one message through the sink, or to standard output without one.
void PALKTLog(PALKTLogFunc LogFunc, const std::string& Text) {
    // The sink has a printf-style signature, so the text is passed through "%s". Otherwise a '%'
    // inside a logged report would be read as a conversion.
    if (LogFunc != nullptr) {
        LogFunc("%s", Text.c_str());
    } else {
        // Flushing makes the line visible at once, which the tests that capture stdout depend on.
        fputs(Text.c_str(), stdout);
        fflush(stdout);
    }
}

// Every number in a report is sent as a JSON string, not a JSON number; for example FrameID1 1234
// becomes "1234".
std::string Decimal(int Value) { return std::to_string(Value); }

// Stops the link behind *Handle, frees it and clears the handle (nothing without one).
template <typename Info>
void DestroyHandle(void** Handle) {
    // A null pointer or an already cleared handle is ignored, so calling a deinit function twice
    // does nothing the second time.
    if (Handle == nullptr || *Handle == nullptr) {
        return;
    }
    Info* info = static_cast<Info*>(*Handle);
    info->Deinit();
    delete info;
    *Handle = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------
// Report text

std::string PackFrameInfo2Json(const PALKTFrameInfo* FrameInfo) {
    // jsoncpp keeps object members sorted by key, so the output lists FRAME1, FRAME2, NUMBER,
    // OBJECTS, QUALITY1, QUALITY2, whatever order they are set in here.
    Json::Value root;
    root["FRAME1"] = Decimal(FrameInfo->FrameID1);
    root["FRAME2"] = Decimal(FrameInfo->FrameID2);
    root["QUALITY1"] = Decimal(FrameInfo->FrameQuality1);
    root["QUALITY2"] = Decimal(FrameInfo->FrameQuality2);
    root["NUMBER"] = Decimal(FrameInfo->ObjCount);
    // With ObjCount zero or negative the loop never runs, so OBJECTS is written as null rather
    // than [], while NUMBER still shows the count, for example "-3".
    Json::Value objects;  // null unless there are objects
    // This reads ObjCount entries of the trailing array, so the caller's allocation must actually
    // hold that many.
    for (int i = 0; i < FrameInfo->ObjCount; ++i) {
        const PALKTObjInfo& obj = FrameInfo->ObjList[i];
        // Indexing a null Value makes it an array and grows it to i + 1 entries.
        Json::Value& item = objects[i];
        item["ID"] = Decimal(obj.ID);
        item["TYPE"] = Decimal(obj.Type);
        item["HEIGHT"] = Decimal(obj.Height);
        item["STABLE_HEIGHT"] = Decimal(obj.StableHeight);
        item["X"] = Decimal(obj.X);
        item["Y"] = Decimal(obj.Y);
        item["X_MIN"] = Decimal(obj.TopLeftX);
        item["Y_MIN"] = Decimal(obj.TopLeftY);
        item["X_MAX"] = Decimal(obj.RightBottomX);
        item["Y_MAX"] = Decimal(obj.RightBottomY);
        // "%f" keeps six decimals, so 0.87654321 becomes "0.876543". It prints every integer digit
        // of large values, and 400 bytes holds even the roughly 309 digits of the largest double.
        char confidence[400];
        snprintf(confidence, sizeof(confidence), "%f", obj.Confidence);
        item["CONFIDENCE"] = confidence;
    }
    root["OBJECTS"] = objects;
    // Styled output indents with tabs, puts ' : ' between key and value and ends with a newline.
    return root.toStyledString();
}

// Only '\n' and '\r' are dropped, so tabs stay; "a\r\nb" gives "ab", and a null pointer gives an
// empty string. Used so that a whole report fits on one log line.
std::string RemoveLineBreak(const char* Text) {
    std::string out;
    if (Text == nullptr) {
        return out;
    }
    for (const char* p = Text; *p != '\0'; ++p) {
        if (*p != '\n' && *p != '\r') {
            out.push_back(*p);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------
// Server

BSTMInfo::BSTMInfo() : m_LogFunc(nullptr), m_SendBuffer(nullptr), m_SendBufferLength(4u * 1024u * 1024u) {}

// Lets the object be deleted after a failed Init or without an explicit Deinit and still release
// the transport and the buffer.
BSTMInfo::~BSTMInfo() { Deinit(); }

// The sink is registered with the transport before its Init, so the transport's own failure
// messages reach it. A failure returns 1 and leaves the buffer allocated until Deinit or the
// destructor.
int BSTMInfo::Init(int ServerPort, PALKTLogFunc LogFunc, const char* BindIp) {
    m_LogFunc = LogFunc;
    if (m_SendBuffer == nullptr) {
        // Allocated only while no buffer exists, so a repeated Init reuses the existing one.
        m_SendBuffer = static_cast<char*>(calloc(m_SendBufferLength, 1));
    }
    m_BSTM.RegisterLogFunc(LogFunc);
    if (m_SendBuffer == nullptr || !m_BSTM.Init(BindIp, ServerPort, nullptr)) {
        PALKTLog(m_LogFunc, "BSTMInfo, BSTM Init failed\n");
        return ErrorCode_GeneralError;
    }
    return ErrorCode_Normal;
}

// Clearing the pointer after free makes a second Deinit, such as the destructor's after
// DestroyHandle, free nothing again.
void BSTMInfo::Deinit() {
    m_BSTM.Deinit();
    free(m_SendBuffer);
    m_SendBuffer = nullptr;
}

// Returns 0 once the transport accepts the packet, 1 for an oversized text, or 4 when allocation
// or the send fails.
int BSTMInfo::SendData(const char* Buffer, size_t BufferLength) {
    // The limit is the packet size minus head and NUL: 0x3FFFFF = 4194303, so at most 4194270 text
    // bytes; 4194271 is refused and logged.
    if (BufferLength > kPALKTMaxPacketLength - kHeadSize - 1) {
        PALKTLog(m_LogFunc, "BSTMInfo, report too long, length:" + std::to_string(BufferLength) +
                                ", packet limit:" + std::to_string(kPALKTMaxPacketLength) + ", not send\n");
        return ErrorCode_GeneralError;
    }
    // The head, the text and one NUL: a 100-byte text gives a 133-byte packet.
    size_t packetLength = BufferLength + kHeadSize + 1;
    // The initial 4194304-byte buffer already exceeds the largest allowed packet (4194303), so
    // this branch runs only when the buffer is missing, as after Deinit.
    if (m_SendBuffer == nullptr || m_SendBufferLength < packetLength) {
        size_t size = m_SendBufferLength < packetLength ? packetLength : m_SendBufferLength;
        // malloc does not zero the memory, which is why the head is cleared below for every
        // packet.
        char* buffer = static_cast<char*>(malloc(size));
        if (buffer == nullptr) {
            PALKTLog(m_LogFunc, "BSTMInfo, SendData failed\n");
            return ErrorCode_SocketSendError;
        }
        free(m_SendBuffer);
        m_SendBuffer = buffer;
        m_SendBufferLength = size;
    }
    // Clears the unused head bytes (4-11 and 16-31), which the receivers see as zero.
    memset(m_SendBuffer, 0, kHeadSize);
    uint32_t length32 = static_cast<uint32_t>(packetLength);
    // The length is stored in host byte order and counts the whole packet, its own 4 bytes
    // included.
    memcpy(m_SendBuffer, &length32, sizeof(length32));
    memcpy(m_SendBuffer + kHeadSize, Buffer, BufferLength);
    // The NUL is counted in packetLength: the receiver rejects a packet whose last byte is not
    // NUL, and RemoveLineBreak below reads the text as a C string.
    m_SendBuffer[kHeadSize + BufferLength] = '\0';
    // Computed only after the length, text and NUL are in place, then stored at offset 12;
    // reordering these steps would change the checksum.
    uint32_t checksum =
        CheckSum32(reinterpret_cast<const uint8_t*>(m_SendBuffer), static_cast<int32_t>(packetLength));
    memcpy(m_SendBuffer + 12, &checksum, sizeof(checksum));

    // The report is logged before the send, so it also appears in the log when the send then
    // fails.
    PALKTLog(m_LogFunc, "algo_info, send to A7 info:\n" + RemoveLineBreak(m_SendBuffer + kHeadSize) + "\n");
    // The header documents 0 even when no controller is connected; only a transport failure gives
    // 4.
    if (!m_BSTM.SendData(m_SendBuffer, packetLength)) {
        PALKTLog(m_LogFunc, "BSTMInfo, SendData failed\n");
        return ErrorCode_SocketSendError;
    }
    return ErrorCode_Normal;
}

// Without a handle pointer nothing is created, and the message goes to stdout even if a sink was
// given.
int PALKTInitServer(int ServerPort, PALKTLogFunc LogFunc, void** ServerHandle, const char* BindIp) {
    if (ServerHandle == nullptr) {
        PALKTLog(nullptr, "PALKTInitServer, input server handle is null pointer\n");
        return ErrorCode_NullPointer;
    }
    BSTMInfo* info = new BSTMInfo();
    int ret = info->Init(ServerPort, LogFunc, BindIp);
    // Only a fully initialised server is published; on failure *ServerHandle keeps whatever the
    // caller had stored there.
    if (ret == ErrorCode_Normal) {
        *ServerHandle = info;
        return ErrorCode_Normal;
    }
    PALKTLog(LogFunc, "PALKTInitServer, ServerBSTMInfo init failed\n");
    delete info;
    return ret;
}

// Null checks log to stdout regardless of the server's sink, because a null handle gives no access
// to it.
int PALKTSendObjInfo2Client(void** ServerHandle, const PALKTFrameInfo* FrameInfo) {
    if (ServerHandle == nullptr || *ServerHandle == nullptr) {
        PALKTLog(nullptr, "PALKTSendObjInfo2Client, input server handle is null pointer\n");
        return ErrorCode_NullPointer;
    }
    if (FrameInfo == nullptr) {
        PALKTLog(nullptr, "PALKTSendObjInfo2Client, input frame info is null pointer\n");
        return ErrorCode_NullPointer;
    }
    std::string text = PackFrameInfo2Json(FrameInfo);
    // The size excludes the NUL terminator, which SendData adds itself.
    return static_cast<BSTMInfo*>(*ServerHandle)->SendData(text.data(), text.size());
}

void PALKTDeinitServer(void** ServerHandle) { DestroyHandle<BSTMInfo>(ServerHandle); }

// Each output pointer is optional, so a caller can ask for only the port or only the client count.
int PALKTGetServerInfo(void** ServerHandle, int* Port, size_t* ClientCount) {
    if (ServerHandle == nullptr || *ServerHandle == nullptr) {
        return ErrorCode_NullPointer;
    }
    BSTMInfo* info = static_cast<BSTMInfo*>(*ServerHandle);
    if (Port != nullptr) {
        *Port = info->GetLocalPort();
    }
    if (ClientCount != nullptr) {
        *ClientCount = info->GetClientCount();
    }
    return ErrorCode_Normal;
}

// Forwarded as given to the transport, which decides what happens to the clients beyond the cap.
int PALKTSetMaxClients(void** ServerHandle, size_t MaxClients) {
    if (ServerHandle == nullptr || *ServerHandle == nullptr) {
        return ErrorCode_NullPointer;
    }
    static_cast<BSTMInfo*>(*ServerHandle)->SetMaxClients(MaxClients);
    return ErrorCode_Normal;
}

// ---------------------------------------------------------------------------------
// Client

bool PALKTReportHandler::ProcessPacket(char* Packet, uint32_t Length) {
    // The receiver checked 33 <= Length <= 0x3FFFFF; a report ends with its text's NUL.
    if (Packet[Length - 1] != '\0') {
        // Returning false rejects the packet; the client tests show this ends in status 6 and a
        // hang-up.
        char text[96];
        snprintf(text, sizeof(text), "report of %u bytes does not end with NUL", Length);
        ReportError(text);
        return false;
    }
    // Without a receive callback the packet is accepted silently and no checksum is computed.
    if (m_UserRcvCallback == nullptr) {
        return true;
    }
    uint32_t stored;
    // memcpy reads the stored checksum without relying on the alignment of Packet + 12.
    memcpy(&stored, Packet + 12, sizeof(stored));
    uint32_t checksum = CheckSum32(reinterpret_cast<const uint8_t*>(Packet), static_cast<int32_t>(Length));
    // A mismatch still delivers the text with status 5, and the link stays up, so the callback
    // decides whether to use it.
    int status = stored == checksum ? ErrorCode_Normal : ErrorCode_ChecksumError;
    // The text starts after the head, and its length includes the NUL: a 133-byte packet gives
    // 101.
    m_UserRcvCallback(status, Packet + kHeadSize, Length - kHeadSize, m_UserData);
    return true;
}

// Status 6 comes with a null text and length 0.
void PALKTReportHandler::NotifyRcvDataError() {
    if (m_UserRcvCallback != nullptr) {
        m_UserRcvCallback(ErrorCode_RcvError, nullptr, 0, m_UserData);
    }
}

// The close callback receives only the user data pointer, with no status.
void PALKTReportHandler::SocketClosed() {
    if (m_SocketCloseCallback != nullptr) {
        m_SocketCloseCallback(m_UserData);
    }
}

// Every handler message gets the "BCTMInfo, " prefix and a newline.
void PALKTReportHandler::ReportError(const char* Text) {
    PALKTLog(m_LogFunc, std::string("BCTMInfo, ") + Text + "\n");
}

// The transport is given the address of m_Handler, a member of this same object, so the callback
// target lives exactly as long as the transport.
BCTMInfo::BCTMInfo(PALKTLogFunc LogFunc, PALKTClientSocketCloseCallback CloseCallback,
                   PALKTClientRcvCallback RcvCallback, void* UserData)
    : m_LogFunc(LogFunc), m_Handler(LogFunc, CloseCallback, RcvCallback, UserData), m_BCTM(&m_Handler) {}

BCTMInfo::~BCTMInfo() { Deinit(); }

// Prepares the link without connecting; PALKTConnectServer connects separately.
int BCTMInfo::Init(const char* ServerIP, int ServerPort) {
    if (!m_BCTM.Init(ServerIP, ServerPort, m_LogFunc)) {
        PALKTLog(m_LogFunc, "BCTMInfo Init failed\n");
        return ErrorCode_GeneralError;
    }
    return ErrorCode_Normal;
}

void BCTMInfo::Deinit() { m_BCTM.Deinit(); }

int BCTMInfo::ConnectServer() { return m_BCTM.ConnectServer() ? ErrorCode_Normal : ErrorCode_GeneralError; }

// This always reports 0, even when the server has already gone.
int BCTMInfo::DisconnectServer() {
    m_BCTM.DisconnectServer();
    return ErrorCode_Normal;
}

// Follows the server pattern: the callbacks and UserData are stored at once, and *ClientHandle is
// written only after Init succeeds.
int PALKTInitClient(const char* ServerIP, int ServerPort, PALKTLogFunc LogFunc,
                    PALKTClientSocketCloseCallback SocketCloseCallback, PALKTClientRcvCallback RcvCallback,
                    void* UserData, void** ClientHandle) {
    if (ClientHandle == nullptr) {
        PALKTLog(nullptr, "PALKTInitClient, input client handle is null pointer\n");
        return ErrorCode_NullPointer;
    }
    BCTMInfo* info = new BCTMInfo(LogFunc, SocketCloseCallback, RcvCallback, UserData);
    int ret = info->Init(ServerIP, ServerPort);
    if (ret == ErrorCode_Normal) {
        *ClientHandle = info;
        return ErrorCode_Normal;
    }
    PALKTLog(LogFunc, "PALKTInitClient, ClientBSTMInfo init failed\n");
    delete info;
    return ret;
}

// A null handle logs to stdout and gives 3; otherwise the transport's bool result becomes 0 or 1.
int PALKTConnectServer(void** ClientHandle) {
    if (ClientHandle == nullptr || *ClientHandle == nullptr) {
        PALKTLog(nullptr, "PALKTConnectServer, input client handle is null pointer\n");
        return ErrorCode_NullPointer;
    }
    return static_cast<BCTMInfo*>(*ClientHandle)->ConnectServer();
}

int PALKTDisconnectServer(void** ClientHandle) {
    if (ClientHandle == nullptr || *ClientHandle == nullptr) {
        PALKTLog(nullptr, "PALKTDisconnectServer, input client handle is null pointer\n");
        return ErrorCode_NullPointer;
    }
    return static_cast<BCTMInfo*>(*ClientHandle)->DisconnectServer();
}

// Disconnects the transport, deletes the object and clears the handle; a null or cleared handle is
// ignored.
void PALKTDeinitClient(void** ClientHandle) { DestroyHandle<BCTMInfo>(ClientHandle); }
