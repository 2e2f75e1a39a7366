// A library that, like the frame-result link library, binds the log streams and
// AppControl from the program that loads it. It is linked without the framework.
#include "KTglobaldef/KTlog.h"

extern "C" int plugin_log(const char* text) {
    const bool debug = TovraneSpace::AppControl::Instance().IsDebug();
    LogInfo << std::string("plugin says ") << std::string(text) << streamEndl;
    if (debug) {
        LogDebug << std::string("plugin debug ") << static_cast<int>(7) << static_cast<unsigned int>(8u)
                 << static_cast<unsigned long>(9ul) << streamEndl;
    }
    return debug ? 1 : 0;
}
