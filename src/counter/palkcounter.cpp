/*
 * Supplies the counter configuration keys and the PalkCounter component. Once a second,
 * PalkCounter writes any waiting Framelive report as a stat line, then ends the current sampling
 * period once "/Counter/printsec" seconds have passed. Because the report is written before the
 * period is ended, a period closed in one SecLoop is printed on the next one.
 */
#include "counter/palkcounter.h"

#include "KTglobaldef/Config/KTconfig.h"
#include "KTglobaldef/initcontainer.h"
#include "KTglobaldef/log/logstream.h"

namespace TovraneSpace {

const CounterConfigKeys& GetCounterConfigKeys() {
    // Built once on first use, so each key is registered a single time with its default (2 and
    // 60), however many callers ask for it.
    static const CounterConfigKeys keys = {
        ConfigRegister("/Counter/DelayRate", 2, false),
        ConfigRegister("/Counter/printsec", 60, false),
    };
    return keys;
}

int GetCounterDelayRate() { return GetIntConfig().Get(GetCounterConfigKeys().delayRate); }
int GetCounterPrintSec() { return GetIntConfig().Get(GetCounterConfigKeys().printSec); }

// A negative rate counts as 0 (band size 1).
uint32_t CounterProcDelay::GetRate() {
    const int rate = GetCounterDelayRate();
    return rate > 0 ? static_cast<uint32_t>(rate) : 0;
}

PalkCounter& PalkCounter::Instance() {
    static PalkCounter instance;
    return instance;
}

PalkCounter::PalkCounter() : BaseInit("PalkCounter"), m_Framelive("Framelive") {}

void PalkCounter::SecLoop() {
    CounterLog(m_Framelive);
    m_Framelive.OutStatPer(GetCounterPrintSec());
}

void PalkCounter::CounterLog(CounterProcDelay& counter) {
    std::ostringstream text;
    if (counter.OutStat(text)) StatStream() << streamTime << text.str() << streamEndl;
}

namespace {
// Before main: the keys with their defaults, and the component's registration.
struct CounterStartup {
    CounterStartup() {
        GetCounterConfigKeys();
        static RegisterInit reg(&PalkCounter::Instance());
    }
} g_CounterStartup;
}  // namespace

}  // namespace TovraneSpace
