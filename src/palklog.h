#pragma once

// Log-line forms of the program's own records.

#include "KTglobaldef/stream/linestream.h"
#include "PALKTransportModule.h"

namespace TovraneSpace {

// "PALKTFrameInfo:{ID1:..,ID2:..,Quality1:..,Quality2:..,ObjCount:n,ObjList:[{,ID:..},..]}",
// or "PALKTFrameInfo=nullptr".
const BaseStream& operator<<(const BaseStream& s, const tagPALKTFrameInfo* FrameInfo);

}  // namespace TovraneSpace
