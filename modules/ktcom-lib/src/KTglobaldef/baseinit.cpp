/*
 * Constructing a RegisterInit either hands an init object to the InitContainer singleton or runs a
 * registration function at once.
 */
#include "KTglobaldef/baseinit.h"

#include "KTglobaldef/initcontainer.h"

namespace TovraneSpace {

RegisterInit::RegisterInit(BaseInit& init) { InitContainer::Instance().Register(&init); }

RegisterInit::RegisterInit(BaseInit* init) { InitContainer::Instance().Register(init); }

RegisterInit::RegisterInit(FuncRegisterInit& func) { func(); }

RegisterInit::RegisterInit(const FuncRegisterInit& func) { func(); }

}  // namespace TovraneSpace
