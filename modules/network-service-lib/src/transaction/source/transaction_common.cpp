/*
 * Builds and parses the big-endian request and reply records of the control-message commands, and
 * pairs each command with a client call and a device-side reply call. A client call frames its
 * data behind a request head with WenkAsk, sends it through WENKMSendCtrlMsg, and decodes the
 * answer with one of the WenkRead helpers. A reply call formats the matching record into the
 * caller's ACK buffer with WenkWriteReply, so both sides share one layout. Calibration files
 * travel apart from this, by running adb commands.
 */
#include "transaction_common.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "osal/command_runner.h"
#include "wenkm_api.h"

namespace {

// Reads four bytes as a big-endian unsigned value; bytes 00 00 01 02 give 258. The caller must
// ensure all four bytes are in bounds.
uint32_t U32At(const char* p) {
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | u[3];
}

// Concatenates the values in order, each as four big-endian bytes, so {1, 2} gives an eight-byte
// string.
std::string Values(std::initializer_list<uint32_t> values) {
    std::string out;
    for (uint32_t v : values) WenkPutU32(&out, v);
    return out;
}

// The copy with adb: connect, the transfer, disconnect, each through the command
// runner with an argument vector; a path adb would read as an option is refused.
int AdbCopy(const char* IPAddress, const char* Verb, const char* From, const char* To) {
    // An empty address is refused too. Verb is not checked; AdbCopy sits in an anonymous namespace
    // and its two callers here pass literals.
    if (IPAddress == nullptr || From == nullptr || To == nullptr || IPAddress[0] == '\0' || IPAddress[0] == '-' ||
        From[0] == '-' || To[0] == '-') {
        return WENKM_PARA_VALID;
    }
    // The loop never stops early, so disconnect is still attempted after a failed connect or
    // transfer.
    const std::vector<std::vector<std::string>> steps = {
        {"adb", "connect", IPAddress}, {"adb", Verb, From, To}, {"adb", "disconnect", IPAddress}};
    bool all = true;
    for (const auto& argv : steps) {
        const palk::CommandResult result = palk::RunCommand(argv);
        // Each command and its raw wait status are printed to stdout, whatever the result.
        std::printf("%s, SystemResult=%d\n", palk::FormatCommand(argv).c_str(), result.wait_status);
        all = all && result.Succeeded();
    }
    // One failed step fails the whole copy, with no sign of which step it was.
    return all ? WENKM_OK : WENKM_COMMAND_EXE_FAILED;
}

}  // namespace

// Appends the most significant byte first, so 0x01020304 becomes 01 02 03 04; every record field
// in these files uses this order.
void WenkPutU32(std::string* Out, uint32_t Value) {
    const char bytes[4] = {static_cast<char>(Value >> 24), static_cast<char>(Value >> 16), static_cast<char>(Value >> 8),
                           static_cast<char>(Value)};
    Out->append(bytes, 4);
}

// Same order for a 16-bit value: 0x0102 becomes 01 02.
void WenkPutU16(std::string* Out, uint16_t Value) {
    const char bytes[2] = {static_cast<char>(Value >> 8), static_cast<char>(Value)};
    Out->append(bytes, 2);
}

// Sends one command and waits for its acknowledgement. A null address gives WENKM_POINT_NULL, and
// an address that fills WENKM_IP_ADDRESS_SIZE without a terminator gives WENKM_PARA_VALID. Any
// send error is passed back with Reply untouched.
int WenkAsk(const char* IPAddress, uint32_t CommandType, const std::string& Data, std::string* Reply) {
    if (IPAddress == nullptr) {
        return WENKM_POINT_NULL;
    }
    if (strnlen(IPAddress, WENKM_IP_ADDRESS_SIZE) >= WENKM_IP_ADDRESS_SIZE) {
        return WENKM_PARA_VALID;
    }
    // The request is packet type, command type and data length, each four big-endian bytes,
    // followed by the data; a four-byte Data makes a 16-byte request.
    std::string request = Values({SCPC_PACKET_TYPE_REQUEST, CommandType, static_cast<uint32_t>(Data.size())}) + Data;
    CtrlMsgPara msg;
    // Zeroing first and copying one byte short of the size keeps IpAddress terminated; the length
    // test above means no address is cut.
    std::memset(&msg, 0, sizeof(msg));
    std::strncpy(msg.IpAddress, IPAddress, WENKM_IP_ADDRESS_SIZE - 1);
    // msg points into request, which stays alive until the send returns.
    msg.Buffer = request.data();
    msg.BufferSize = static_cast<int>(request.size());
    CtrlACKMsgPara ack = {nullptr, 0};
    const int rc = WENKMSendCtrlMsg(&msg, &ack);
    if (rc != WENKM_OK) {
        return rc;
    }
    // An acknowledgement with no buffer leaves Reply empty rather than failing.
    Reply->assign(ack.ACKBuffer != nullptr ? ack.ACKBuffer : "", ack.ACKBuffer != nullptr ? ack.RcvSize : 0);
    return WENKM_OK;
}

// Requires at least Min bytes and a whole head, then takes the ReturnCode at byte 8.
// WenkWriteReply lays a reply out as packet type, command type, result and data length, four
// big-endian bytes each. On WENKM_EINVAL, ReturnCode is left untouched.
int WenkReadCode(const char* Ack, int AckSize, int Min, int* ReturnCode) {
    if (Ack == nullptr || AckSize < Min || AckSize < WENK_REPLY_HEAD_SIZE) {
        return WENKM_EINVAL;
    }
    *ReturnCode = static_cast<int>(U32At(Ack + 8));
    return WENKM_OK;
}

// Reads Count values after the head. The result is WENKM_EINVAL for a reply too short to hold
// them, and otherwise the device's ReturnCode. Values, which must hold Count entries, is filled
// when that code is 0, or for any code when Always is set.
int WenkReadValues(const char* Ack, int AckSize, int Count, bool Always, uint32_t* Values) {
    int code = 0;
    if (WenkReadCode(Ack, AckSize, WENK_REPLY_HEAD_SIZE + 4 * Count, &code) != WENKM_OK) {
        return WENKM_EINVAL;
    }
    if (code == 0 || Always) {
        // Only the received size is checked against Count; the data length field at byte 12 is
        // not.
        for (int i = 0; i < Count; ++i) Values[i] = U32At(Ack + WENK_REPLY_HEAD_SIZE + 4 * i);
    }
    return code;
}

// Reads a length-prefixed block: a four-byte length after the head, then that many bytes.
int WenkReadBytes(const char* Ack, int AckSize, unsigned char* Out, unsigned Capacity, bool ClearCapacity,
                  unsigned* Copied) {
    int code = 0;
    if (WenkReadCode(Ack, AckSize, WENK_REPLY_HEAD_SIZE + 4, &code) != WENKM_OK) {
        return WENKM_EINVAL;
    }
    const uint32_t length = U32At(Ack + WENK_REPLY_HEAD_SIZE);
    // The subtraction cannot go negative, because WenkReadCode already ensured the head and four
    // bytes arrived. A length beyond what arrived is refused even when the device reported an
    // error.
    if (length > static_cast<uint32_t>(AckSize - WENK_REPLY_HEAD_SIZE - 4)) {
        return WENKM_EINVAL;  // states more than arrived
    }
    // A device error is returned after the length check, before Out is touched.
    if (code != 0) {
        return code;
    }
    // An empty block or a null Out succeeds without clearing Out or setting Copied.
    if (length == 0 || Out == nullptr) {
        return WENKM_OK;
    }
    // Clearing the whole capacity first leaves zeros after a shorter block, so a string shorter
    // than Capacity ends terminated.
    if (ClearCapacity) {
        std::memset(Out, 0, Capacity);
    }
    // A longer block is cut to Capacity without error: a length of 10 into a Capacity of 6 copies
    // 6 bytes and reports 6 in Copied.
    const unsigned n = length < Capacity ? length : Capacity;
    std::memcpy(Out, Ack + WENK_REPLY_HEAD_SIZE + 4, n);
    if (Copied != nullptr) *Copied = n;
    return WENKM_OK;
}

// Reads eight big-endian signed 16-bit values after the head, so the reply must carry 16 bytes
// past it; Values must hold eight entries.
int WenkReadStations(const char* Ack, int AckSize, int16_t* Values) {
    int code = 0;
    if (WenkReadCode(Ack, AckSize, WENK_REPLY_HEAD_SIZE + 16, &code) != WENKM_OK) {
        return WENKM_EINVAL;
    }
    if (code != 0) {
        return code;
    }
    // A zero data length returns WENKM_OK without writing Values, so the return code alone does
    // not show whether Values was filled.
    if (U32At(Ack + 12) == 0) {
        return WENKM_OK;
    }
    for (int i = 0; i < 8; ++i) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(Ack + WENK_REPLY_HEAD_SIZE + 2 * i);
        // The cast keeps the sign: bytes FF FE give -2.
        Values[i] = static_cast<int16_t>((p[0] << 8) | p[1]);
    }
    return WENKM_OK;
}

// Formats a reply record into the caller's ACK buffer: packet type, command type, Result and data
// length, then the data. A null buffer or one too small leaves the ACK buffer and UseSize as they
// were.
int WenkWriteReply(ACKMsgPara* Reply, uint32_t CommandType, int Result, const std::string& Data) {
    if (Reply == nullptr || Reply->ACKBuffer == nullptr) {
        return WENKM_POINT_NULL;
    }
    const std::string record =
        Values({SCPC_PACKET_TYPE_REPLY, CommandType, static_cast<uint32_t>(Result), static_cast<uint32_t>(Data.size())}) +
        Data;
    if (record.size() > static_cast<size_t>(Reply->ACKBufferSize)) {
        return WENKM_BUFFER_NO_ENOUGH;
    }
    std::memcpy(Reply->ACKBuffer, record.data(), record.size());
    Reply->UseSize = static_cast<int>(record.size());
    Reply->Module = WENKM_REQUERY_ACK;
    return WENKM_OK;
}

std::string WenkValue(uint32_t Value) { return Values({Value}); }

// Asks for one value and returns the send error, WENKM_EINVAL for a short reply, or else the
// device's ReturnCode. Value is written only when the reply holds the head and four data bytes and
// either the ReturnCode is 0 or Always is set; otherwise it keeps its contents.
int WenkAskValue(const char* IPAddress, uint32_t CommandType, const std::string& Data, bool Always, uint32_t* Value) {
    std::string reply;
    const int rc = WenkAsk(IPAddress, CommandType, Data, &reply);
    if (rc != WENKM_OK) return rc;
    uint32_t v = 0;
    const int code = WenkReadValues(reply.data(), static_cast<int>(reply.size()), 1, Always, &v);
    // The size is tested again because a short reply and a device ReturnCode equal to WENKM_EINVAL
    // both come back as that code. With Always set, only the size shows whether v was filled.
    const bool read = reply.size() >= WENK_REPLY_HEAD_SIZE + 4 && (code == 0 || Always);
    if (read && Value != nullptr) *Value = v;
    return code;
}

// For commands whose reply has no data: returns the send error, WENKM_EINVAL for a reply shorter
// than the head, or the device's ReturnCode.
int WenkAskCode(const char* IPAddress, uint32_t CommandType, const std::string& Data) {
    std::string reply;
    const int rc = WenkAsk(IPAddress, CommandType, Data, &reply);
    if (rc != WENKM_OK) return rc;
    int code = 0;
    const int read = WenkReadCode(reply.data(), static_cast<int>(reply.size()), WENK_REPLY_HEAD_SIZE, &code);
    return read != WENKM_OK ? read : code;
}

// ---- Common commands ----------------------------------------------------------------

int WenkCommonReply1(ACKMsgPara* Reply, int CommandType, int Result) {
    // A reply with no data, the form WenkAskCode reads.
    return WenkWriteReply(Reply, static_cast<uint32_t>(CommandType), Result, "");
}

int WenkCommonReply2(ACKMsgPara* Reply, int CommandType, int Result, unsigned Param) {
    // A reply with one big-endian value, the form WenkAskValue reads.
    return WenkWriteReply(Reply, static_cast<uint32_t>(CommandType), Result, Values({Param}));
}

// Version is zero-filled up to BufferLength before the copy. It is left untouched on any error or
// when the block is empty.
int WenkGetVersion(const char* IPAddress, unsigned char* Version, unsigned BufferLength) {
    std::string reply;
    const int rc = WenkAsk(IPAddress, SCPC_COMMAND_TYPE_GET_VERSION, Values({4080}), &reply);
    return rc != WENKM_OK ? rc : WenkReadBytes(reply.data(), static_cast<int>(reply.size()), Version, BufferLength, true, nullptr);
}

int WenkReplyVersion(ACKMsgPara* Reply, int Result, const unsigned char* Version, unsigned BufferLength) {
    // A length-prefixed block, the form WenkReadBytes reads.
    std::string data = Values({BufferLength});
    if (Version != nullptr) data.append(reinterpret_cast<const char*>(Version), BufferLength);
    return WenkWriteReply(Reply, SCPC_COMMAND_TYPE_GET_VERSION, Result, data);
}

// Always is set, so the time zone and times are handed out even under a non-zero ReturnCode, and
// that code is then returned.
int WenkGetSystemTime(const char* IPAddress, int* TimeZone, unsigned* SystemTimeSecond,
                      unsigned* SystemTimeMicrosecond) {
    std::string reply;
    int rc = WenkAsk(IPAddress, SCPC_COMMAND_TYPE_GET_SYSTEM_TIME, "", &reply);
    if (rc != WENKM_OK) return rc;
    uint32_t v[3] = {};
    rc = WenkReadValues(reply.data(), static_cast<int>(reply.size()), 3, true, v);
    // A short reply returns before any output is written. Past this test, all three outputs are
    // written.
    if (rc == WENKM_EINVAL && reply.size() < 28) return rc;
    if (TimeZone) *TimeZone = static_cast<int>(v[0]);
    if (SystemTimeSecond) *SystemTimeSecond = v[1];
    if (SystemTimeMicrosecond) *SystemTimeMicrosecond = v[2];
    return rc;
}

int WenkReplyGetSystemTime(ACKMsgPara* Reply, int Result, int TimeZone, unsigned Second, unsigned Microsecond) {
    return WenkWriteReply(Reply, SCPC_COMMAND_TYPE_GET_SYSTEM_TIME, Result,
                          Values({static_cast<uint32_t>(TimeZone), Second, Microsecond}));
}

// Sends the new time and reads back three values under the same rules as WenkGetSystemTime. The
// echoed time zone is dropped, and only the second and microsecond reach the caller.
int WenkSetSystemTime(const char* IPAddress, int TimeZone, unsigned Second, unsigned Microsecond,
                      unsigned* ReturnSecond, unsigned* ReturnMicrosecond) {
    std::string reply;
    int rc = WenkAsk(IPAddress, SCPC_COMMAND_TYPE_SET_SYSTEM_TIME,
                     Values({static_cast<uint32_t>(TimeZone), Second, Microsecond}), &reply);
    if (rc != WENKM_OK) return rc;
    uint32_t v[3] = {};
    rc = WenkReadValues(reply.data(), static_cast<int>(reply.size()), 3, true, v);
    if (rc == WENKM_EINVAL && reply.size() < 28) return rc;
    if (ReturnSecond) *ReturnSecond = v[1];
    if (ReturnMicrosecond) *ReturnMicrosecond = v[2];
    return rc;
}

int WenkReplySetSystemTime(ACKMsgPara* Reply, int Result, int TimeZone, unsigned Second, unsigned Microsecond) {
    return WenkWriteReply(Reply, SCPC_COMMAND_TYPE_SET_SYSTEM_TIME, Result,
                          Values({static_cast<uint32_t>(TimeZone), Second, Microsecond}));
}

namespace {

// Appends a four-byte length and the bytes to data, which carries any fixed prefix. A length above
// WENK_COMMAND_DATA_MAX, or a null buffer with a non-zero length, is refused before anything is
// sent.
int AskBytes(const char* IPAddress, uint32_t command, std::string data, const unsigned char* bytes, unsigned length,
             unsigned char* Reply, unsigned* ReplyLength) {
    if (length > WENK_COMMAND_DATA_MAX || (bytes == nullptr && length > 0)) {
        return WENKM_EINVAL;
    }
    WenkPutU32(&data, length);
    if (length > 0) data.append(reinterpret_cast<const char*>(bytes), length);
    std::string reply;
    const int rc = WenkAsk(IPAddress, command, data, &reply);
    if (rc != WENKM_OK) return rc;
    // The caller's buffer holds a record's data at the most.
    unsigned copied = 0;
    // Reply must have room for WENK_COMMAND_DATA_MAX bytes, since a longer block is cut to that
    // size; Reply is not cleared first.
    const int read = WenkReadBytes(reply.data(), static_cast<int>(reply.size()), Reply, WENK_COMMAND_DATA_MAX, false,
                                   &copied);
    // ReplyLength keeps its old value when the answer's block is empty.
    if (read == WENKM_OK && copied > 0 && ReplyLength != nullptr) *ReplyLength = copied;
    return read;
}

// The reply side of AskBytes: a length prefix and the bytes, with no command prefix.
int ReplyBytes(ACKMsgPara* Reply, uint32_t command, int Result, const unsigned char* Data, unsigned DataLength) {
    std::string data = Values({DataLength});
    if (Data != nullptr) data.append(reinterpret_cast<const char*>(Data), DataLength);
    return WenkWriteReply(Reply, command, Result, data);
}

}  // namespace

int WenkSelfDefinedCommand(const char* IPAddress, const unsigned char* SelfDefined, unsigned SelfDefinedLength,
                           unsigned char* Reply, unsigned* ReplyLength) {
    // No prefix here, so the request data is only the length and the bytes.
    return AskBytes(IPAddress, SCPC_COMMAND_TYPE_SELF_DEFINED, "", SelfDefined, SelfDefinedLength, Reply, ReplyLength);
}

int WenkReplySelfDefinedCommand(ACKMsgPara* Reply, int Result, const unsigned char* Data, unsigned DataLength) {
    return ReplyBytes(Reply, SCPC_COMMAND_TYPE_SELF_DEFINED, Result, Data, DataLength);
}

int WenkUpgradeControlCommand(const char* IPAddress, int Command, const unsigned char* SelfDefined,
                              unsigned SelfDefinedLength, unsigned char* Reply, unsigned* ReplyLength) {
    // The Command value goes ahead of the length-prefixed block.
    return AskBytes(IPAddress, SCPC_COMMAND_TYPE_UPGRADE_CONTROL, Values({static_cast<uint32_t>(Command)}),
                    SelfDefined, SelfDefinedLength, Reply, ReplyLength);
}

int WenkReplyUpgradeControlCommand(ACKMsgPara* Reply, int Result, const unsigned char* Data, unsigned DataLength) {
    return ReplyBytes(Reply, SCPC_COMMAND_TYPE_UPGRADE_CONTROL, Result, Data, DataLength);
}

int WenkGetMacAddress(const char* IPAddress, unsigned char* MacAddress, unsigned BufferLength) {
    std::string reply;
    // Uses the same request and the same reading rules as WenkGetVersion, with MacAddress as the
    // output.
    const int rc = WenkAsk(IPAddress, SCPC_COMMAND_TYPE_GET_MACADDRESS, Values({4080}), &reply);
    return rc != WENKM_OK ? rc
                          : WenkReadBytes(reply.data(), static_cast<int>(reply.size()), MacAddress, BufferLength, true,
                                          nullptr);
}

int WenkReplyMacAddress(ACKMsgPara* Reply, int Result, const unsigned char* MacAddress, unsigned BufferLength) {
    return ReplyBytes(Reply, SCPC_COMMAND_TYPE_GET_MACADDRESS, Result, MacAddress, BufferLength);
}

int WenkControlDevice(const char* IPAddress, int Operation) {
    // A one-value request with a code-only reply.
    return WenkAskCode(IPAddress, SCPC_COMMAND_TYPE_CONTROL_DEVICE, Values({static_cast<uint32_t>(Operation)}));
}

int WenkReplyControlDevice(ACKMsgPara* Reply, int Result) {
    return WenkCommonReply1(Reply, SCPC_COMMAND_TYPE_CONTROL_DEVICE, Result);
}

int WenkGetKduCalibrateFile(const char* IPAddress, const char* KduCalibrateFilePath,
                            const char* LocalCalibrateFilePath) {
    // pull copies the device path to the local path.
    return AdbCopy(IPAddress, "pull", KduCalibrateFilePath, LocalCalibrateFilePath);
}

int WenkSetKduCalibrateFile(const char* IPAddress, const char* LocalCalibrateFilePath,
                            const char* KduCalibrateFilePath) {
    // push copies the local file to the device path, so the path arguments come in the reverse
    // order of the Get call.
    return AdbCopy(IPAddress, "push", LocalCalibrateFilePath, KduCalibrateFilePath);
}
