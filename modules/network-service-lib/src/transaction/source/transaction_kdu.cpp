/*
 * Client and device-side calls for the KDU commands, each a thin pairing over the common helpers.
 * A Get call asks with WenkAskValue or WenkAsk and hands values back. A Set call sends one value
 * and returns the device's code through WenkAskCode. Each Reply call answers the same command type
 * with WenkCommonReply1, WenkCommonReply2 or WenkWriteReply, so the two sides agree on the
 * record's layout.
 */
#include <cstring>

#include "transaction_common.h"

namespace {
// Keeps the bit pattern: U(-3) is 0xFFFFFFFD, which a cast back to int restores as -3.
uint32_t U(int v) { return static_cast<uint32_t>(v); }
}  // namespace

// Always is false, so Direction changes only when the device answers with ReturnCode 0.
int WenkGetKduDirection(const char* IPAddress, unsigned* Direction) {
    return WenkAskValue(IPAddress, SCPC_COMMAND_TYPE_KDU_GET_AISLE_DIRECTION, "", false, Direction);
}
int WenkReplyGetKduDirection(ACKMsgPara* Reply, int Result, unsigned Direction) {
    return WenkCommonReply2(Reply, SCPC_COMMAND_TYPE_KDU_GET_AISLE_DIRECTION, Result, Direction);
}

// The value is written whatever the reply's ReturnCode, and only from a full reply: a
// failed send, a refused address or a short reply leave it as it was.
int WenkAdjustKduDisparityShift(const char* IPAddress, int DisparityShift, int* DisparityShiftResult) {
    return WenkAskValue(IPAddress, SCPC_COMMAND_TYPE_KDU_ADJUST_DISPARITY_SHIFT, WenkValue(U(DisparityShift)), true,
                        reinterpret_cast<uint32_t*>(DisparityShiftResult));
}
int WenkReplyAdjustKduDisparityShift(ACKMsgPara* Reply, int Result, int DisparityShift) {
    // A negative shift goes out as its two's-complement bits through U.
    return WenkCommonReply2(Reply, SCPC_COMMAND_TYPE_KDU_ADJUST_DISPARITY_SHIFT, Result, U(DisparityShift));
}

int WenkGetKduType(const char* IPAddress, unsigned* KDUType) {
    return WenkAskValue(IPAddress, SCPC_COMMAND_TYPE_KDU_GET_TYPE, "", false, KDUType);
}
int WenkReplyKduType(ACKMsgPara* Reply, int Result, int KDUType) {
    return WenkCommonReply2(Reply, SCPC_COMMAND_TYPE_KDU_GET_TYPE, Result, U(KDUType));
}

// The baseline travels as the float's bit pattern in one value, and memcpy turns those bits back
// into a float. Baseline is written only when the call returns WENKM_OK.
int WenkGetBaseline(const char* IPAddress, float* Baseline) {
    uint32_t bits = 0;
    bool got = false;
    const int rc = WenkAskValue(IPAddress, SCPC_COMMAND_TYPE_KDU_GET_BASELINE, "", false, &bits);
    got = rc == WENKM_OK;
    if (got && Baseline != nullptr) std::memcpy(Baseline, &bits, sizeof(bits));
    return rc;
}
int WenkReplyGetBaseline(ACKMsgPara* Reply, int Result, float Baseline) {
    uint32_t bits = 0;
    // Copies the bits rather than converting the number: 1.5f goes out as 0x3FC00000.
    std::memcpy(&bits, &Baseline, sizeof(bits));
    return WenkCommonReply2(Reply, SCPC_COMMAND_TYPE_KDU_GET_BASELINE, Result, bits);
}

int WenkGetFocalLength(const char* IPAddress, unsigned* FocalLength) {
    return WenkAskValue(IPAddress, SCPC_COMMAND_TYPE_KDU_GET_FOCAL_LENGTH, "", false, FocalLength);
}
int WenkReplyGetFocalLength(ACKMsgPara* Reply, int Result, unsigned FocalLength) {
    return WenkCommonReply2(Reply, SCPC_COMMAND_TYPE_KDU_GET_FOCAL_LENGTH, Result, FocalLength);
}

int WenkGetDisparityShift(const char* IPAddress, unsigned* DisparityShift) {
    return WenkAskValue(IPAddress, SCPC_COMMAND_TYPE_KDU_GET_DISPARITY_SHIFT, "", false, DisparityShift);
}
int WenkReplyGetDisparityShift(ACKMsgPara* Reply, int Result, unsigned DisparityShift) {
    return WenkCommonReply2(Reply, SCPC_COMMAND_TYPE_KDU_GET_DISPARITY_SHIFT, Result, DisparityShift);
}

int WenkGetDisparityRange(const char* IPAddress, unsigned* DisparityRange) {
    return WenkAskValue(IPAddress, SCPC_COMMAND_TYPE_KDU_GET_DISPARITY_RANGE, "", false, DisparityRange);
}
int WenkReplyGetDisparityRange(ACKMsgPara* Reply, int Result, unsigned DisparityRange) {
    return WenkCommonReply2(Reply, SCPC_COMMAND_TYPE_KDU_GET_DISPARITY_RANGE, Result, DisparityRange);
}

// Sends ImageType and reads three values without Always, so Width, Height and FrameRate are
// written together, only when the device returns 0.
int WenkGetImageInfo(const char* IPAddress, int ImageType, unsigned* Width, unsigned* Height, unsigned* FrameRate) {
    std::string reply;
    const int rc = WenkAsk(IPAddress, SCPC_COMMAND_TYPE_KDU_GET_IMAGE_INFO, WenkValue(U(ImageType)), &reply);
    if (rc != WENKM_OK) return rc;
    uint32_t v[3] = {};
    const int code = WenkReadValues(reply.data(), static_cast<int>(reply.size()), 3, false, v);
    if (code == WENKM_OK) {
        if (Width) *Width = v[0];
        if (Height) *Height = v[1];
        if (FrameRate) *FrameRate = v[2];
    }
    return code;
}
int WenkReplyGetImageInfo(ACKMsgPara* Reply, int Result, unsigned Width, unsigned Height, unsigned FrameRate) {
    // The order must match v[0..2] in WenkGetImageInfo: width, height, then frame rate.
    std::string data = WenkValue(Width) + WenkValue(Height) + WenkValue(FrameRate);
    return WenkWriteReply(Reply, SCPC_COMMAND_TYPE_KDU_GET_IMAGE_INFO, Result, data);
}

// As command 204: written from a full reply whatever its ReturnCode, else untouched.
int WenkGetKduCalibrateColorImageFlag(const char* IPAddress, int* CalibrateFlag) {
    return WenkAskValue(IPAddress, SCPC_COMMAND_TYPE_KDU_GET_CALIBRATE_COLOR_IMAGE_FLAG, "", true,
                        reinterpret_cast<uint32_t*>(CalibrateFlag));
}
int WenkReplyGetKduCalibrateColorImageFlag(ACKMsgPara* Reply, int Result, int CalibrateFlag) {
    return WenkCommonReply2(Reply, SCPC_COMMAND_TYPE_KDU_GET_CALIBRATE_COLOR_IMAGE_FLAG, Result, U(CalibrateFlag));
}

// Returns the device's ReturnCode, or a send or short-reply error.
int WenkSetKduCalibrateColorImageFlag(const char* IPAddress, int CalibrateFlag) {
    return WenkAskCode(IPAddress, SCPC_COMMAND_TYPE_KDU_SET_CALIBRATE_COLOR_IMAGE_FLAG, WenkValue(U(CalibrateFlag)));
}
int WenkReplySetKduCalibrateColorImageFlag(ACKMsgPara* Reply, int Result) {
    return WenkCommonReply1(Reply, SCPC_COMMAND_TYPE_KDU_SET_CALIBRATE_COLOR_IMAGE_FLAG, Result);
}
