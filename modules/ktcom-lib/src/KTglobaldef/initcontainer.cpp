#include "KTglobaldef/initcontainer.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "KTglobaldef/Config/configload.h"

namespace TovraneSpace {

InitContainer& InitContainer::Instance() {
    static InitContainer instance;
    return instance;
}

// Usually first reached from a RegisterInit during static initialisation, before this
// file's own static data exist: the constructor uses none.
InitContainer::InitContainer()
    : BaseKTThread("Thread_InitContainer", 30, true, 1),
      m_Config(ConfigLoad::Instance()),
      m_timeSecLoop("TimerM_SecLoop", 1000),
      m_timeAppDog("TimerM_AppDog", 1000) {
    char buf[2048];
    memset(buf, 0, sizeof(buf));
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return;
    m_ExeFull.assign(buf, static_cast<size_t>(n));
    size_t pos = m_ExeFull.rfind('/');
    if (pos == std::string::npos) {
        m_ExeName = m_ExeFull;
    } else {
        m_ExeDir = m_ExeFull.substr(0, pos);
        m_ExeName = m_ExeFull.substr(pos + 1);
    }
    m_ConfigDir = m_ExeDir + "/../config";
}

void InitContainer::Register(BaseInit* init) {
    if (init == nullptr) abort();
    if (init == &m_Config) return;
    m_InitList.push_back(init);
    m_AllList.push_back(init);
}

void InitContainer::ClearFD() {
    if (m_lock_fd > 0) close(m_lock_fd);
    m_lock_fd = -1;
}

// The SecLoop worker: once a second every component's SecLoop, in loop-list order.
bool InitContainer::Run(uint32_t /*index*/) {
    if (!m_timeSecLoop.Check()) return false;
    for (BaseInit* comp : m_AllList) {
        if (comp != this) comp->SecLoop();
    }
    return true;
}

}  // namespace TovraneSpace
