/*
 * Defines BaseProcess's lifecycle operations as stubs that return XXX_E_NOT_IMPLEMENTED. Both
 * GetCurrentId functions give the getpid() value, with the base forwarding to LinuxProcess.
 */
#include "osal/base_process.h"

#include <unistd.h>

XXX_RESULT BaseProcess::Create(const char_t*, char_t*) { return XXX_E_NOT_IMPLEMENTED; }
XXX_RESULT BaseProcess::Destroy() { return XXX_E_NOT_IMPLEMENTED; }
XXX_RESULT BaseProcess::Start() { return XXX_E_NOT_IMPLEMENTED; }
XXX_RESULT BaseProcess::Stop() { return XXX_E_NOT_IMPLEMENTED; }
long_t BaseProcess::GetCurrentId() { return LinuxProcess::GetCurrentId(); }
long_t LinuxProcess::GetCurrentId() { return static_cast<long_t>(::getpid()); }
