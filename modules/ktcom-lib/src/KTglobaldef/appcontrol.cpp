/*
 * Keeps a control block in System V shared memory, shared by all processes that use the same key
 * file. The key comes from ftok on a path taken from an environment variable or a default. The
 * AppControl singleton attaches on first use. It recreates a segment that is too small, and zeroes
 * only a segment it created itself. Every accessor checks m_Data, so after a failed attach they do
 * nothing or answer false, zero or null. Each app stamps its own slot's pid and millisecond
 * watchdog through ResetWatchDog, and readers compare that stamp with the current clock.
 */
#include "KTglobaldef/appcontrol.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include "KTglobaldef/kttimer.h"

namespace TovraneSpace {

const char* const AppNames[AppMax] = {"daemon", "palk", "sarn", "kdu", "vrd"};
uint32_t g_AppType = AppDaemon;

// g_AppType selects the calling program's slot; a value outside the table gives "unknown".
const char* GetAppName() { return g_AppType < AppMax ? AppNames[g_AppType] : "unknown"; }

namespace {
void* const kInvalidShmAddr = reinterpret_cast<void*>(-1);

void Out(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Stdout is flushed after every message, so each line is out at once, even when output is
// buffered.
void Out(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    fflush(stdout);
}
}  // namespace

void ControlTimeItem::SetFlag(bool flag) {
    m_Flag = flag ? 1 : 0;
    // The time of every change is stored, so IsValid measures its 1800 seconds from the latest
    // SetFlag.
    m_Sec = GetCurClockSec();
}

bool ControlTimeItem::IsValid() const { return IsValid(GetCurClockSec()); }

// Example: set at 1000, the item is still valid at 2799 and no longer valid at 2800.
bool ControlTimeItem::IsValid(uint64_t nowSec) const {
    if (m_Flag == 0) return false;
    return nowSec - m_Sec < 1800;  // unsigned: a stamp in the future is huge
}

void AppControlData::ResetWatchDog() {
    m_Pid = static_cast<uint64_t>(getpid());
    m_Dog = GetCurClockMSec();
}

bool AppControlData::IsStart() const { return IsStart(GetCurClockMSec()); }

// The app counts as started if its watchdog was stamped less than 100 ms ago. With dog 5000, now
// 5099 gives true, 5100 gives false, and a stamp later than now gives false. m_Dog is read once so
// both tests see the same value.
bool AppControlData::IsStart(uint64_t nowMSec) const {
    const uint64_t dog = m_Dog;
    return dog <= nowMSec && nowMSec - dog < 100;
}

void AppControlAll::Reset() {
    // The casts drop the qualifier on the shared fields so memset can take them. m_Num is set to
    // AppMax so GetData accepts every slot.
    memset(const_cast<AppControlComm*>(&m_AppControlComm), 0, sizeof(m_AppControlComm));
    m_Num = AppMax;
    memset(const_cast<AppControlData*>(m_AppControlData), 0, sizeof(m_AppControlData));
}

const char* AppControl::KeyFilePath() {
    const char* env = getenv(kControlShmKeyFileEnv);
    return (env != nullptr && env[0] != '\0') ? env : kControlShmKeyFileDefault;
}

AppControl& AppControl::Instance() {
    static AppControl instance;
    return instance;
}

AppControl::AppControl() : m_shmAddr(kInvalidShmAddr) {
    key_t key = ftok(KeyFilePath(), 1);
    if (key == -1) {
        Out("AppControl ftok error=%s\n", strerror(errno));
        return;
    }
    m_Key = static_cast<int>(key);
    const unsigned hexKey = static_cast<unsigned>(key);
    bool reset = false;
    // A size of 0 and no flags only look up an existing segment.
    int shmId = shmget(key, 0, 0);
    if (shmId >= 0) {
        struct shmid_ds ds;
        memset(&ds, 0, sizeof(ds));
        // A segment whose status cannot be read, or which is too small, is removed and created
        // again below. A segment that passes is attached with its data as it is, so reset stays
        // false.
        if (shmctl(shmId, IPC_STAT, &ds) == 0 && ds.shm_segsz >= kControlShmMinSize) {
            // Existing and large enough: attach unchanged.
        } else {
            Out("AppControl shm size error, remove. key=0x%08x, shmID=%d\n", hexKey, shmId);
            shmctl(shmId, IPC_RMID, nullptr);
            shmId = -1;
        }
    }
    if (shmId < 0) {
        // IPC_EXCL makes the call fail if another process created the key in the meantime. In that
        // case this process stays unattached and m_Data stays null.
        shmId = shmget(key, kControlShmCreateSize, IPC_CREAT | IPC_EXCL | kControlShmMode);
        if (shmId < 0) {
            Out("AppControl shm create failed. key=0x%08x, error=%s\n", hexKey, strerror(errno));
            return;
        }
        Out("AppControl shm create ok. key=0x%08x, shmID=%d\n", hexKey, shmId);
        reset = true;
    }
    m_ShmId = shmId;
    void* addr = shmat(shmId, nullptr, 0);
    if (addr == kInvalidShmAddr) {
        Out("AppControl shm failed. key=0x%08x, shmID=%d\n", hexKey, shmId);
        return;
    }
    m_shmAddr = addr;
    m_Data = static_cast<AppControlAll*>(addr);
    // Only a newly created segment is zeroed, so the state other processes left in an existing one
    // survives.
    if (reset) {
        Out("AppControl Reset data. key=0x%08x, shmID=%d\n", hexKey, shmId);
        m_Data->Reset();
    }
    Out("AppControl OK. key=0x%08x, shmID=%d\n", hexKey, shmId);
}

AppControl::~AppControl() {
    if (m_shmAddr != kInvalidShmAddr) shmdt(m_shmAddr);
}

AppControlData* AppControl::GetData(uint32_t type) {
    // Both the count stored in the segment and AppMax bound the index, so neither a smaller stored
    // count nor a larger one lets a caller read outside the array.
    if (m_Data == nullptr || type >= m_Data->m_Num || type >= AppMax) return nullptr;
    return &m_Data->m_AppControlData[type];
}

AppControlData* AppControl::GetData() { return GetData(g_AppType); }

uint32_t AppControl::GetNum() { return m_Data ? m_Data->m_Num : 0; }

bool AppControl::SetWatchApp(bool watch) {
    if (m_Data == nullptr) return false;
    // The flag is stored negated, so zero, the state after Reset and InitDaemon, means watching is
    // on.
    m_Data->m_AppControlComm.m_NotWatchApp = watch ? 0 : 1;
    return true;
}

bool AppControl::SetDog(bool dog) {
    if (m_Data == nullptr) return false;
    // Also stored negated: zero means the watchdog is on.
    m_Data->m_AppControlComm.m_NotDog = dog ? 0 : 1;
    return true;
}

void AppControl::InitDaemon() {
    if (m_Data == nullptr) return;
    m_Data->m_AppControlComm.m_NotWatchApp = 0;
    m_Data->m_AppControlComm.m_NotDog = 0;
}

bool AppControl::NeedWatchApp() { return m_Data && m_Data->m_AppControlComm.m_NotWatchApp == 0; }

bool AppControl::NeedDogApp() { return m_Data && m_Data->m_AppControlComm.m_NotDog == 0; }

bool AppControl::IsDebug() { return true; }

void AppControl::ResetWatchDog() {
    if (m_Data == nullptr || g_AppType >= AppMax) return;
    m_Data->m_AppControlData[g_AppType].ResetWatchDog();
}

uint64_t AppControl::GetAppDogTimeOut(uint32_t type) { return GetAppDogTimeOut(type, GetCurClockMSec()); }

uint64_t AppControl::GetAppDogTimeOut(uint32_t type, uint64_t nowMSec) {
    if (m_Data == nullptr || type >= AppMax) return 0;
    const uint64_t dog = m_Data->m_AppControlData[type].m_Dog;
    // Returns the milliseconds since the app last stamped its watchdog: dog 10000 and now 10250
    // give 250. It returns zero for a stamp at or after now, an out-of-range type or no segment.
    return dog < nowMSec ? nowMSec - dog : 0;
}

}  // namespace TovraneSpace
