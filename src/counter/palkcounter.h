#pragma once

// Timing statistics: durations in milliseconds collected into one of two lists while
// the other waits to be reported, and summarised once per period in one stat line:
//   ,name=<name>,time=<period ms>,num=<samples>,all=<mean>,low=<mean>,middle=<mean>,high=<mean>
// The low and high bands hold the fastest and slowest "/Counter/DelayRate" percent
// of the samples (at least one); a band without samples reads "=0".

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iomanip>
#include <list>
#include <mutex>
#include <sstream>
#include <string>

#include "KTglobaldef/baseinit.h"
#include "KTglobaldef/kttimer.h"

namespace TovraneSpace {

// Indices of "/Counter/DelayRate" (default 2) and "/Counter/printsec" (default 60).
struct CounterConfigKeys {
    size_t delayRate;
    size_t printSec;
};
const CounterConfigKeys& GetCounterConfigKeys();
int GetCounterDelayRate();
int GetCounterPrintSec();

// One list of samples.
template <typename T>
class CounterItem {
public:
    void Count(const T& sample) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_List.push_back(sample);
    }
    // Sort, Size and Clear are called with the item's mutex held (Lock()).
    void Sort() { m_List.sort(); }
    size_t Size() const { return m_List.size(); }
    void Clear() { m_List.clear(); }
    std::mutex& Mutex() { return m_mutex; }
    const std::list<T>& List() const { return m_List; }

private:
    std::list<T> m_List;
    std::mutex m_mutex;
};

// The double buffer of samples and the period it covers.
template <typename T>
class CounterList {
public:
    CounterList() : m_CurCount(&m_Count1), m_OutStat(nullptr), m_Delay("CounterList") {}
    CounterList(const CounterList&) = delete;
    CounterList& operator=(const CounterList&) = delete;
    virtual ~CounterList() = default;

    // Appends the report text of the waiting (sorted) item.
    virtual void FormatStat(std::ostringstream& out) = 0;

    // Any thread.
    void Count(const T& sample) { m_CurCount.load()->Count(sample); }

    // Ends the current period once it has lasted at least `seconds` (a negative value
    // counts as 0), unless a report is still waiting.
    void OutStatPer(int64_t seconds) {
        if (m_OutStat.load() != nullptr) return;
        const uint64_t elapsed = m_Delay.CalInterval();
        const uint64_t due = seconds > 0 ? static_cast<uint64_t>(seconds) * 1000 : 0;
        if (elapsed < due) return;
        m_Delay.Reset();
        m_Interval = elapsed;
        CounterItem<T>* cur = m_CurCount.load();
        m_OutStat.store(cur);
        m_CurCount.store(cur == &m_Count1 ? &m_Count2 : &m_Count1);
    }

    // The waiting period's report into out; false when none waits.
    bool OutStat(std::ostringstream& out) {
        CounterItem<T>* item = m_OutStat.load();
        if (item == nullptr) return false;
        {
            std::lock_guard<std::mutex> lock(item->Mutex());
            item->Sort();
            m_Reporting = item;
            FormatStat(out);
            m_Reporting = nullptr;
            item->Clear();
        }
        m_OutStat.store(nullptr);
        return true;
    }

protected:
    // The item FormatStat reads (held locked by OutStat).
    const CounterItem<T>& Reporting() const { return *m_Reporting; }
    uint64_t m_Interval = 0;

private:
    std::atomic<CounterItem<T>*> m_CurCount;
    std::atomic<CounterItem<T>*> m_OutStat;
    CounterItem<T> m_Count1;
    CounterItem<T> m_Count2;
    MSecDelay m_Delay;
    CounterItem<T>* m_Reporting = nullptr;
};

// Mean of the whole period, of the fastest and slowest GetRate() percent, and of the rest.
template <typename T>
class CounterRate : public CounterList<T> {
public:
    explicit CounterRate(const std::string& name) : m_Name(name) {}
    CounterRate(const CounterRate&) = delete;
    CounterRate& operator=(const CounterRate&) = delete;

    struct CountInfo {
        unsigned long m_Count = 0;
        uint32_t m_Num = 0;
    };

    void FormatStat(std::ostringstream& out) override {
        const std::list<T>& samples = this->Reporting().List();
        const uint64_t count = samples.size();
        const uint64_t rateCount = count * static_cast<uint64_t>(GetRate());
        const int64_t n = rateCount < 100 ? 1 : static_cast<int64_t>(rateCount / 100);
        const int64_t total = static_cast<int64_t>(count);
        CountInfo all, low, middle, high;
        int64_t p = 0;
        for (const T& v : samples) {
            ++p;
            CountInfo& band = p <= n ? low : (p < total - n ? middle : high);
            band.m_Count += static_cast<unsigned long>(v);
            ++band.m_Num;
            all.m_Count += static_cast<unsigned long>(v);
            ++all.m_Num;
        }
        out << std::fixed << std::setprecision(1);
        out << ",name=" << m_Name << ",time=" << this->m_Interval << ",num=" << count;
        Band(out, ",all=", all);
        Band(out, ",low=", low);
        Band(out, ",middle=", middle);
        Band(out, ",high=", high);
    }

    virtual uint32_t GetRate() = 0;
    const std::string& GetName() const { return m_Name; }

protected:
    std::string m_Name;
    uint32_t m_Rate = 1;  // no code reads it: each counter gives its rate through GetRate

private:
    static void Band(std::ostringstream& out, const char* label, const CountInfo& band) {
        out << label;
        if (band.m_Num == 0) {
            out << "0";
        } else {
            out << static_cast<float>(static_cast<double>(band.m_Count) / band.m_Num);
        }
    }
};

// Durations of a work step; the bands follow "/Counter/DelayRate".
class CounterProcDelay : public CounterRate<unsigned long> {
public:
    explicit CounterProcDelay(const std::string& name) : CounterRate<unsigned long>(name) {}
    uint32_t GetRate() override;
};

// The component that reports the lifetime of frames ("Framelive") once per period.
class PalkCounter : public BaseInit {
public:
    static PalkCounter& Instance();

    KTErrorDef Init() override { return KTErrorDef(ErrorDef, 0, ""); }
    void Exit() override {}
    void SecLoop() override;

    // Writes the waiting report of counter, if any, as one stat line.
    static void CounterLog(CounterProcDelay& counter);

    CounterProcDelay m_Framelive;

private:
    PalkCounter();
};

}  // namespace TovraneSpace
