/*
 * Formats a frame-info record as one log line: a null pointer gets its own text, otherwise the
 * fixed fields and every object's ID are built into one string and streamed with a single
 * insertion.
 */
#include "palklog.h"

#include <string>

namespace TovraneSpace {

const BaseStream& operator<<(const BaseStream& s, const tagPALKTFrameInfo* FrameInfo) {
    if (FrameInfo == nullptr) {
        return s << std::string("PALKTFrameInfo=nullptr");
    }
    std::string text = "PALKTFrameInfo:{ID1:" + std::to_string(FrameInfo->FrameID1) +
                       ",ID2:" + std::to_string(FrameInfo->FrameID2) +
                       ",Quality1:" + std::to_string(FrameInfo->FrameQuality1) +
                       ",Quality2:" + std::to_string(FrameInfo->FrameQuality2) +
                       ",ObjCount:" + std::to_string(FrameInfo->ObjCount) + ",ObjList:[";
    // A count of 0 or below gives "ObjList:[]".
    for (int i = 0; i < FrameInfo->ObjCount; ++i) {
        text += "{,ID:" + std::to_string(FrameInfo->ObjList[i].ID) + "},";
    }
    text += "]}";
    return s << text;
}

}  // namespace TovraneSpace
