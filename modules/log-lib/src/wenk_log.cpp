/*
 * Routes formatted text lines into two size-capped files under the data root's log folder. A
 * static object built when the library loads derives the folder and file paths once, creates the
 * folder if needed and opens both files for appending, so later changes to the data root have no
 * effect. The print calls format into a fixed stack buffer and end in inner_add_log. Holding
 * g_FileOperationMutex, it stats both files, compares their sizes with the shared cap and picks
 * one; when both are full it empties the one with the older modification time. SetLogParam and
 * SetLogLevel change the atomic cap, level and echo switch, which each write reads afresh.
 */
#include "wenk_log.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "osal/data_root.h"

namespace {

constexpr size_t kLineBufferSize = 8092;   // at most 8,091 characters and the terminator
constexpr int kMinSizeM = 1;
// 2047 << 20 = 2,146,435,072 still fits in int32_t, while 2048 << 20 = 2^31 would not.
constexpr int kMaxSizeM = 2047;            // the cap in bytes is a signed 32-bit value

// Cap of each file in bytes (1 GiB until SetLogParam), level filter and echo switch.
std::atomic<int32_t> pFILESIZE{1073741824};
// Lowest level still written. It starts at debug (0), so every level passes until it is set.
std::atomic<int> g_log_level{LOG_LEVEL_BEGIN};
std::atomic<bool> g_PrintLog{false};
char g_log_dir_path[1024];

// Opened at load and reopened only by RotateFile. A handle is nullptr when its path is empty or
// fopen failed, and writes aimed at it are then skipped.
FILE* file1_pointer = nullptr;
FILE* file2_pointer = nullptr;
// "<data root>/log/" and the two files; plain arrays, so that a line written by a
// detached thread during process exit never meets a destroyed string.
char g_log_folder[PATH_MAX];
char g_file1_path[PATH_MAX];
char g_file2_path[PATH_MAX];

std::mutex accessMutex_LOG;        // guards pFILESIZE's store and g_log_dir_path
std::mutex g_FileOperationMutex;   // guards the choice of file, rotation and every write

bool FileExists(const char* path) { return path[0] != '\0' && access(path, F_OK) == 0; }

FILE* OpenLogFile(const char* path) {
    if (path[0] == '\0') {
        return nullptr;
    }
    // The trailing e is glibc's close-on-exec flag; mode "a" keeps the lines already in the file.
    return std::fopen(path, FileExists(path) ? "ae" : "we");
}

void CopyPath(char* out, const std::string& path) {
    if (path.size() < PATH_MAX) {
        std::memcpy(out, path.c_str(), path.size() + 1);
    } else {
        out[0] = '\0';   // a root too long to use: no file
    }
}

// Creates the folder and any missing parent, like "mkdir -p". Returns 0 or -1.
int MakeFolder(const std::string& folder) {
    std::string path;
    size_t pos = 0;
    int result = 0;
    // For "/r/log/" the prefixes tried are "/r", "/r/log" and, once find returns npos, the whole
    // "/r/log/"; result holds only the outcome of the last mkdir.
    while (pos != std::string::npos) {
        size_t next = folder.find('/', pos + 1);
        path = folder.substr(0, next);
        if (!path.empty() && path != "/") {
            if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
                result = -1;
            } else {
                result = 0;
            }
        }
        pos = next;
    }
    return result;
}

// Empties file k and reopens its handle. Called with g_FileOperationMutex held.
void RotateFile(int k) {
    FILE*& handle = (k == 1) ? file1_pointer : file2_pointer;
    const char* path = (k == 1) ? g_file1_path : g_file2_path;
    if (handle != nullptr) {
        std::fclose(handle);
        handle = nullptr;
    }
    // Emptied through a separate descriptor opened without O_CREAT, so a missing file is left for
    // OpenLogFile to create with "we".
    int fd = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
    }
    handle = OpenLogFile(path);
}

struct FileState {
    bool exists = false;
    bool full = false;
    long long size = 0;
    time_t mtime = 0;
};

// A missing file or an empty path gives exists false and size 0. full means size >= cap, so a file
// of exactly 1,048,576 bytes is full under a 1 MiB cap; mtime keeps whole seconds only.
FileState ReadFileState(const char* path, int32_t cap) {
    FileState state;
    struct stat st;
    if (path[0] != '\0' && stat(path, &st) == 0) {
        state.exists = true;
        state.size = st.st_size;
        state.mtime = st.st_mtim.tv_sec;
        state.full = state.size >= cap;
    }
    return state;
}

class CSystem_log {
public:
    // Runs when the library is loaded, before any call, so PALK_DATA_ROOT must already be set; the
    // folder is made only if it is missing.
    CSystem_log() {
        const std::string folder = palk::DataPath("log") + "/";
        CopyPath(g_log_folder, folder);
        CopyPath(g_file1_path, folder + "LOG_ODM_System_1.txt");
        CopyPath(g_file2_path, folder + "LOG_ODM_System_2.txt");
        if (!FileExists(g_log_folder)) {
            int result = MakeFolder(folder);
            std::printf("CSystem_log::CSystem_log, system result=%d \n", result);
        }
        std::lock_guard<std::mutex> lock(g_FileOperationMutex);
        file1_pointer = OpenLogFile(g_file1_path);
        file2_pointer = OpenLogFile(g_file2_path);
    }
    // Runs at unload or normal exit. The handles are reset to nullptr, so any later write finds no
    // target.
    ~CSystem_log() {
        std::lock_guard<std::mutex> lock(g_FileOperationMutex);
        if (file1_pointer != nullptr) {
            std::fclose(file1_pointer);
            file1_pointer = nullptr;
        }
        if (file2_pointer != nullptr) {
            std::fclose(file2_pointer);
            file2_pointer = nullptr;
        }
    }
};

CSystem_log pCSystem_log;

// With a null format the empty buffer still reaches inner_add_log, which writes nothing to the
// files but echoes a bare line end when echo is on.
void VRecordLog(const char* format, va_list args) {
    char buffer[kLineBufferSize];
    buffer[0] = '\0';
    if (format != nullptr) {
        // vsnprintf never writes past the buffer: longer output is cut to 8,091 characters.
        std::vsnprintf(buffer, sizeof(buffer), format, args);
    }
    inner_add_log(buffer);
}

void CallRecordLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    VRecordLog(format, args);
    va_end(args);
}

}  // namespace

extern "C" void SetLogParam(const char* log_dir_path, wenkm_log_level_t log_level,
                            wenkm_device_type_t device_type, int log_size_m, int print_log) {
    (void)device_type;
    if (log_size_m < kMinSizeM) {
        log_size_m = kMinSizeM;
    } else if (log_size_m > kMaxSizeM) {
        log_size_m = kMaxSizeM;
    }
    {
        std::lock_guard<std::mutex> lock(accessMutex_LOG);
        std::memset(g_log_dir_path, 0, sizeof(g_log_dir_path));
        if (log_dir_path != nullptr) {
            std::strncpy(g_log_dir_path, log_dir_path, sizeof(g_log_dir_path) - 1);
        }
        // For example, 1 becomes 1 << 20 = 1,048,576 bytes; the clamp above keeps the shift within
        // int32_t.
        pFILESIZE.store(static_cast<int32_t>(log_size_m) << 20);
    }
    g_log_level.store(static_cast<int>(log_level));
    g_PrintLog.store(print_log != 0);
}

extern "C" void SetLogLevel(wenkm_log_level_t LogLevel) { g_log_level.store(static_cast<int>(LogLevel)); }

extern "C" void _PrintLog(wenkm_log_level_t Level, const char* Format, ...) {
    if (static_cast<int>(Level) < g_log_level.load()) {
        return;
    }
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm local;
    time_t seconds = tv.tv_sec;
    localtime_r(&seconds, &local);
    char time_text[64];
    std::strftime(time_text, sizeof(time_text), "%Y-%m-%d %H:%M:%S", &local);

    char text[kLineBufferSize];
    text[0] = '\0';
    if (Format != nullptr) {
        va_list args;
        va_start(args, Format);
        std::vsnprintf(text, sizeof(text), Format, args);
        va_end(args);
    }
    // tv_usec / 1000 lies between 0 and 999, and %.3ld pads it to three digits, so 5 ms gives
    // "005ms,". VRecordLog cuts the stamped line again, so the stamp plus the text never exceed
    // 8,091 characters.
    CallRecordLog("%s %.3ldms,%s", time_text, static_cast<long>(tv.tv_usec / 1000), text);
}

extern "C" void RecordLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    VRecordLog(format, args);
    va_end(args);
}

void inner_add_log(const char* string) {
    if (string == nullptr) {
        return;
    }
    if (g_PrintLog.load()) {
        std::printf("%s\n", string);
    }
    // Every write holds the lock, so no line can meet a handle that a rotation replaces.
    std::lock_guard<std::mutex> lock(g_FileOperationMutex);
    // The cap is read once, so both files are judged against the same value even if SetLogParam
    // runs meanwhile.
    const int32_t cap = pFILESIZE.load();
    FileState f1 = ReadFileState(g_file1_path, cap);
    FILE* target = nullptr;
    if (!FileExists(g_file2_path)) {
        target = (f1.exists && f1.full) ? file2_pointer : file1_pointer;
    } else {
        FileState f2 = ReadFileState(g_file2_path, cap);
        if (!f1.exists) {
            target = (f2.size < cap) ? file2_pointer : file1_pointer;
        } else if (!(f1.full && f2.full)) {
            target = f1.full ? file2_pointer : file1_pointer;
        } else if (f1.mtime < f2.mtime) {
            RotateFile(1);
            target = file1_pointer;
        } else if (f2.mtime < f1.mtime) {
            RotateFile(2);
            target = file2_pointer;
        } else {
            RotateFile(1);
            RotateFile(2);
            target = file1_pointer;
        }
    }
    // Flushed on each write, so the text is in the file even if the process ends through _exit.
    if (target != nullptr) {
        std::fprintf(target, "%s", string);
        std::fflush(target);
    }
}

void print_uint8(wenkm_log_level_t log_level, uint8_t* list, size_t size) {
    if (list == nullptr) {
        return;
    }
    for (size_t i = 0; i < size; ++i) {
        // Each byte is its own _PrintLog call with its own stamp and level check; the format adds
        // no line end.
        _PrintLog(log_level, "%02X", list[i]);
    }
}

void printLastError(const char* error_name) {
    // Read first, because strerror_r and the _PrintLog calls may change errno.
    const int error_number = errno;
    if (error_number == 0) {
        return;
    }
    char meaning[256];
    const char* text = strerror_r(error_number, meaning, sizeof(meaning));
    _PrintLog(LOG_LEVEL_ERROR, "error name:%s", error_name != nullptr ? error_name : "");
    _PrintLog(LOG_LEVEL_ERROR, "error:%d", error_number);
    _PrintLog(LOG_LEVEL_ERROR, "error meaning:%s", text);
}

void print_image_data_sum(const char* image_name, uint8_t* image, size_t image_size) {
    (void)image_name;
    (void)image;
    (void)image_size;
}

bool char_pointer_is_empty(const char* pointer) { return pointer == nullptr || pointer[0] == '\0'; }
