#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace TovraneSpace {

// Application types: the index of the application's record in the control block
// and of its name in AppNames.
enum AppType : uint32_t {
    AppDaemon = 0,
    AppPalk = 1,
    Appsarn = 2,
    Appkdu = 3,
    Appvrd = 4,
    AppMax = 5,
};

extern const char* const AppNames[AppMax];  // "daemon", "palk", "sarn", "kdu", "vrd"

// This process's application type; AppDaemon until the program sets it.
extern uint32_t g_AppType;

// Name of this process's application (AppNames[g_AppType], "unknown" when out of range).
const char* GetAppName();

// Sizes of the shared segment: created with 1 MiB; an existing one is accepted from
// 24,592 bytes on. Segment permission bits: owner and group read/write, nobody else,
// so the supervising daemon and every application sharing the block must run as the
// same user or in the same group.
constexpr size_t kControlShmCreateSize = 1048576;
constexpr size_t kControlShmMinSize = 24592;
constexpr int kControlShmMode = 0660;
// Replaces "/dev/null" as the ftok path (tests, two instances on one machine).
constexpr const char* kControlShmKeyFileEnv = "PALK_SHM_KEY_FILE";
constexpr const char* kControlShmKeyFileDefault = "/dev/null";
// WriteUnusedControlKeyFile (KTglobaldef/control_key_file.h) writes such a file.

#pragma pack(push, 1)

// A time-limited switch set by the daemon side (valid for 30 minutes).
struct ControlTimeItem {
    volatile uint64_t m_Sec;
    volatile uint8_t m_Flag;

    void SetFlag(bool flag);
    bool IsValid() const;
    bool IsValid(uint64_t nowSec) const;
};

struct AppControlComm {
    volatile uint8_t m_NotWatchApp;
    volatile uint8_t m_NotDog;
    volatile uint8_t m_Reserved[1022];
};

struct AppControlData {
    volatile uint64_t m_Pid;
    volatile uint64_t m_StartSec;
    volatile uint64_t m_DogLast;
    volatile uint64_t m_Dog;
    ControlTimeItem m_DebugLog;
    volatile uint8_t m_NotHibernation;
    volatile uint8_t m_Reserved[982];

    void ResetWatchDog();
    bool IsStart() const;
    bool IsStart(uint64_t nowMSec) const;
};

struct AppControlAll {
    AppControlComm m_AppControlComm;
    volatile uint32_t m_Num;
    AppControlData m_AppControlData[AppMax];

    void Reset();
};

#pragma pack(pop)

static_assert(sizeof(ControlTimeItem) == 9, "ControlTimeItem layout");
static_assert(sizeof(AppControlComm) == 1024, "AppControlComm layout");
static_assert(sizeof(AppControlData) == 1024, "AppControlData layout");
static_assert(sizeof(AppControlAll) == 6148, "AppControlAll layout");
static_assert(offsetof(AppControlData, m_Dog) == 24, "m_Dog offset");
static_assert(offsetof(AppControlData, m_DebugLog) == 32, "m_DebugLog offset");
static_assert(offsetof(AppControlData, m_NotHibernation) == 41, "m_NotHibernation offset");
static_assert(offsetof(AppControlAll, m_Num) == 1024, "m_Num offset");
static_assert(offsetof(AppControlAll, m_AppControlData) == 1028, "records offset");

// Accessor of the shared-memory control block. One instance per process through
// Instance(); the first use attaches (or creates) the segment.
class AppControl {
public:
    static AppControl& Instance();

    // Attaches or creates the segment (messages on standard output). Public so that
    // tests can build one against a key of their own; the program uses Instance().
    AppControl();
    ~AppControl();
    AppControl(const AppControl&) = delete;
    AppControl& operator=(const AppControl&) = delete;

    bool IsOK() const { return m_Data != nullptr; }
    AppControlData* GetData(uint32_t type);
    AppControlData* GetData();
    uint32_t GetNum();
    bool SetWatchApp(bool watch);
    bool SetDog(bool dog);
    void InitDaemon();
    bool NeedWatchApp();
    bool NeedDogApp();
    // Always true: debug lines are always written.
    bool IsDebug();
    void ResetWatchDog();
    uint64_t GetAppDogTimeOut(uint32_t type);
    // The same against a given monotonic time in milliseconds.
    uint64_t GetAppDogTimeOut(uint32_t type, uint64_t nowMSec);

    // The key in use (0 when ftok failed) and the segment id (-1 when none).
    int GetKey() const { return m_Key; }
    int GetShmId() const { return m_ShmId; }
    // The ftok path: PALK_SHM_KEY_FILE when set and not empty, else "/dev/null".
    static const char* KeyFilePath();

private:
    AppControlAll* m_Data = nullptr;
    void* m_shmAddr;
    int m_Key = 0;
    int m_ShmId = -1;
};

}  // namespace TovraneSpace
