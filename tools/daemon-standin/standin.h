#pragma once

#include <cstdint>
#include <string>

#include "KTglobaldef/appcontrol.h"

namespace standin {

// One look at the control block: the switches and, per application type, the
// process id and the age of its watchdog stamp. The block is reached through the
// program's own accessor, so the key follows the same rule ("/dev/null", or the file
// named by PALK_SHM_KEY_FILE).
class ControlBlockWatcher {
public:
    explicit ControlBlockWatcher(TovraneSpace::AppControl& control) : m_Control(control) {}

    // Lines such as
    //   switches: watch=on dog=on
    //   palk pid=1234 stamp=5123456 age=3ms debug=off
    // ("never stamped" for a record that holds no stamp).
    std::string Report();

    bool SetWatch(bool on) { return m_Control.SetWatchApp(on); }
    bool SetDog(bool on) { return m_Control.SetDog(on); }
    // The time-limited debug switch of one application (30 minutes).
    bool SetDebug(uint32_t appType, bool on);

private:
    TovraneSpace::AppControl& m_Control;
};

// Application type of a name ("daemon", "palk", ...) or of its number; -1 when unknown.
int ParseAppType(const std::string& text);

}  // namespace standin
