/*
 * Renders the shared control block as text and sets one application's debug switch, both through
 * the AppControl that the watcher holds by reference. ParseAppType maps a name or a single digit
 * to the application type that these calls take.
 */
#include "standin.h"

#include <cstdlib>
#include <sstream>

#include "KTglobaldef/kttimer.h"

using namespace TovraneSpace;

namespace standin {

std::string ControlBlockWatcher::Report() {
    std::ostringstream out;
    if (!m_Control.IsOK()) {
        out << "control block not attached\n";
        return out.str();
    }
    out << "switches: watch=" << (m_Control.NeedWatchApp() ? "on" : "off")
        << " dog=" << (m_Control.NeedDogApp() ? "on" : "off") << "\n";
    const uint64_t now = GetCurClockMSec();
    // Records that GetData does not return are skipped silently, so the report may list fewer than
    // AppMax lines.
    for (uint32_t t = 0; t < AppMax; ++t) {
        AppControlData* rec = m_Control.GetData(t);
        if (rec == nullptr) continue;
        const uint64_t dog = rec->m_Dog;
        const uint64_t pid = rec->m_Pid;
        out << AppNames[t] << " pid=" << pid;
        if (dog == 0) {
            out << " never stamped";
        } else {
            // A stamp ahead of the current clock prints an age of 0 instead of wrapping the
            // unsigned difference to a huge number.
            out << " stamp=" << dog << " age=" << (dog < now ? now - dog : 0) << "ms";
        }
        out << " debug=" << (rec->m_DebugLog.IsValid() ? "on" : "off") << "\n";
    }
    return out.str();
}

bool ControlBlockWatcher::SetDebug(uint32_t appType, bool on) {
    AppControlData* rec = m_Control.GetData(appType);
    if (rec == nullptr) return false;
    rec->m_DebugLog.SetFlag(on);
    return true;
}

int ParseAppType(const std::string& text) {
    for (uint32_t t = 0; t < AppMax; ++t) {
        if (text == AppNames[t]) return static_cast<int>(t);
    }
    // Names are tried first. A single digit below AppMax is also accepted, for example "1" when
    // AppMax is greater than 1.
    if (text.size() == 1 && text[0] >= '0' && text[0] < static_cast<char>('0' + AppMax)) return text[0] - '0';
    return -1;
}

}  // namespace standin
