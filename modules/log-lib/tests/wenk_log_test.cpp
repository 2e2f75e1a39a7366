// Each scenario runs in a child process that sets PALK_DATA_ROOT to a fresh temporary
// folder and only then loads libwenk_log, whose constructor opens the two files.

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "wenk_log.h"

namespace fs = std::filesystem;

namespace {

// Function pointers filled by dlsym once the library is loaded in the child, plus the two file
// paths under the child's root.
struct Api {
    decltype(&SetLogParam) set_param = nullptr;
    decltype(&SetLogLevel) set_level = nullptr;
    void (*print)(wenkm_log_level_t, const char*, ...) = nullptr;
    void (*record)(const char*, ...) = nullptr;
    void (*inner_add)(const char*) = nullptr;
    void (*print_u8)(wenkm_log_level_t, uint8_t*, size_t) = nullptr;
    void (*last_error)(const char*) = nullptr;
    void (*image_sum)(const char*, uint8_t*, size_t) = nullptr;
    bool (*is_empty)(const char*) = nullptr;
    std::string file1, file2;
};

// _exit skips atexit handlers and static destructors in the forked child, so the parent's test
// state is left alone; the parent sees only the exit status.
[[noreturn]] void ChildFail(const char* file, int line, const std::string& what) {
    std::fprintf(stderr, "%s:%d: child check failed: %s\n", file, line, what.c_str());
    std::fflush(stderr);
    _exit(1);
}

// gtest assertions in the child would fail where the parent never sees them, so these checks end
// the child with status 1 instead.
#define CHILD_CHECK(cond)                                   \
    do {                                                    \
        if (!(cond)) ChildFail(__FILE__, __LINE__, #cond);  \
    } while (0)

// Each side is evaluated once into a copy, and both values are printed on failure.
#define CHILD_CHECK_EQ(a, b)                                                              \
    do {                                                                                  \
        auto va_ = (a);                                                                   \
        auto vb_ = (b);                                                                   \
        if (!(va_ == vb_)) {                                                              \
            std::ostringstream os_;                                                       \
            os_ << #a << " == " << #b << " (" << va_ << " vs " << vb_ << ")";             \
            ChildFail(__FILE__, __LINE__, os_.str());                                     \
        }                                                                                 \
    } while (0)

template <typename T>
T Resolve(void* handle, const char* name) {
    void* sym = dlsym(handle, name);
    // A missing symbol ends the child with the symbol's name instead of leaving a null pointer to
    // be called.
    if (sym == nullptr) ChildFail(__FILE__, __LINE__, std::string("missing symbol ") + name);
    return reinterpret_cast<T>(sym);
}

// -1 marks a missing file, which is kept apart from an empty one (0).
long long SizeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

// Access and modification times are both set to whole seconds, so the library's whole-second mtime
// comparison sees exactly these values.
void SetMtime(const std::string& path, time_t seconds) {
    struct timespec times[2];
    times[0].tv_sec = seconds;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) ChildFail(__FILE__, __LINE__, "utimensat");
}

// Length of the time stamp "YYYY-MM-DD hh:mm:ss NNNms," at `pos` (three or more
// digits of milliseconds), or 0 when the text there is not one.
size_t StampAt(const std::string& s, size_t pos) {
    // The fixed shape is 23 characters (19 for date and time, a space, three digits) and "ms,"
    // adds 3, so a stamp is at least 26 long; any further digits are taken before "ms,".
    const char* shape = "dddd-dd-dd dd:dd:dd ddd";
    size_t i = pos;
    for (const char* c = shape; *c != '\0'; ++c, ++i) {
        if (i >= s.size()) return 0;
        if (*c == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != *c) return 0;
    }
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    if (s.compare(i, 3, "ms,") != 0) return 0;
    return i + 3 - pos;
}

// True when `s` is exactly the stamped texts in order.
bool StampedLines(const std::string& s, const std::vector<std::string>& texts) {
    size_t pos = 0;
    for (const std::string& text : texts) {
        size_t stamp = StampAt(s, pos);
        if (stamp == 0 || s.compare(pos + stamp, text.size(), text) != 0) return false;
        pos += stamp + text.size();
    }
    return pos == s.size();
}

class LogScenario : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/wenk_log_test.XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so root_ takes the name of the folder it created.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Runs `prepare` (before the library loads) and `body` in a child process whose
    // data root is root_; the child's checks end it with a non-zero status.
    void RunChild(const std::function<void(Api&)>& body,
                  const std::function<void()>& prepare = [] {}) {
        // Flushed before fork so that buffered output is not written twice, once by each process.
        std::fflush(stdout);
        std::fflush(stderr);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The environment is set before prepare and dlopen, because the library's static
            // constructor reads the data root and opens the files at load. A fresh process also
            // gives each scenario fresh library globals.
            setenv("PALK_DATA_ROOT", root_.c_str(), 1);
            prepare();
            void* handle = dlopen(WENK_LOG_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr) ChildFail(__FILE__, __LINE__, dlerror());
            Api api;
            api.set_param = Resolve<decltype(api.set_param)>(handle, "SetLogParam");
            api.set_level = Resolve<decltype(api.set_level)>(handle, "SetLogLevel");
            api.print = Resolve<decltype(api.print)>(handle, "_PrintLog");
            api.record = Resolve<decltype(api.record)>(handle, "RecordLog");
            // The C++ calls, by their Itanium names.
            api.inner_add = Resolve<decltype(api.inner_add)>(handle, "_Z13inner_add_logPKc");
            api.print_u8 = Resolve<decltype(api.print_u8)>(handle, "_Z11print_uint817wenkm_log_level_tPhm");
            api.last_error = Resolve<decltype(api.last_error)>(handle, "_Z14printLastErrorPKc");
            api.image_sum = Resolve<decltype(api.image_sum)>(handle, "_Z20print_image_data_sumPKcPhm");
            api.is_empty = Resolve<decltype(api.is_empty)>(handle, "_Z21char_pointer_is_emptyPKc");
            api.file1 = root_ + "/log/LOG_ODM_System_1.txt";
            api.file2 = root_ + "/log/LOG_ODM_System_2.txt";
            body(api);
            std::fflush(stdout);
            // _exit skips the library's destructor; every write was already flushed, so the files
            // are complete.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // A signal or a non-zero exit in the child becomes a failure of the test in the parent.
        ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
        ASSERT_EQ(WEXITSTATUS(status), 0) << "child scenario failed (see its message above)";
    }

    // For prepare callbacks, which run before any Api and its paths exist.
    std::string File1() const { return root_ + "/log/LOG_ODM_System_1.txt"; }
    std::string File2() const { return root_ + "/log/LOG_ODM_System_2.txt"; }

    std::string root_;
};

constexpr long long kMiB = 1048576;

// Writes lines of `length` bytes (RecordLog adds nothing) until `done` holds.
void WriteUntil(Api& api, size_t length, const std::function<bool()>& done, int limit = 100000) {
    std::string line(length - 1, 'x');
    line += '\n';
    for (int i = 0; i < limit && !done(); ++i) api.record("%s", line.c_str());
    CHILD_CHECK(done());
}

TEST_F(LogScenario, LoadCreatesMissingFolderAndBothFilesEmpty) {
    // The root itself is missing too: the folder is made with its parents.
    root_ += "/nested/root";
    RunChild([](Api& api) {
        CHILD_CHECK_EQ(SizeOf(api.file1), 0);
        CHILD_CHECK_EQ(SizeOf(api.file2), 0);
    });
    EXPECT_TRUE(fs::is_directory(root_ + "/log"));
    // TearDown removes only the changed root_, so the mkdtemp folder two levels up is removed
    // here.
    fs::remove_all(fs::path(root_).parent_path().parent_path());
}

TEST_F(LogScenario, ExistingFilesAreAppendedTo) {
    RunChild(
        [](Api& api) {
            api.record("%s", "new\n");
            CHILD_CHECK_EQ(ReadAll(api.file1), std::string("old\nnew\n"));
            CHILD_CHECK_EQ(ReadAll(api.file2), std::string("two\n"));
        },
        [this] {
            // The files exist before load, so the constructor opens them in append mode and keeps
            // their text. File 1 is not full, so it takes the new line.
            fs::create_directories(root_ + "/log");
            std::ofstream(File1()) << "old\n";
            std::ofstream(File2()) << "two\n";
        });
}

TEST_F(LogScenario, LineFormatEchoAndRecordLog) {
    RunChild([this](Api& api) {
        std::string echo_path = root_ + "/stdout.txt";
        int fd = open(echo_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        CHILD_CHECK(fd >= 0);
        // Pending stdout is flushed before the descriptor is swapped, so nothing written earlier
        // lands in the echo file.
        std::fflush(stdout);
        dup2(fd, STDOUT_FILENO);
        close(fd);

        // print_log 1 turns echo on. inner_add_log prints each text followed by a line end, so a
        // _PrintLog text that ends in its own line end shows two.
        api.set_param("/some/where/else", LOG_LEVEL_DEBUG, DEVICE_TYPE_HQB, 1, 1);
        api.print(LOG_LEVEL_NORMAL, "hello %d %s\n", 42, "world");
        api.record("plain %s|", "text");
        api.inner_add("raw|");
        std::fflush(stdout);

        std::string content = ReadAll(api.file1);
        size_t stamp = StampAt(content, 0);
        // 26 is the shortest form a stamp can take.
        CHILD_CHECK(stamp >= 26);
        CHILD_CHECK_EQ(content.substr(stamp), std::string("hello 42 world\nplain text|raw|"));
        // The echo is the same line followed by a line end.
        std::string echo = ReadAll(echo_path);
        CHILD_CHECK_EQ(echo, content.substr(0, stamp) + "hello 42 world\n\nplain text|\nraw|\n");
        // The given folder has no effect on where the files are.
        CHILD_CHECK(!fs::exists("/some/where/else"));
        CHILD_CHECK_EQ(SizeOf(api.file2), 0);
    });
}

TEST_F(LogScenario, LevelFilter) {
    RunChild([](Api& api) {
        api.set_level(LOG_LEVEL_WARNING);
        for (int level = 0; level <= 3; ++level) {
            // With level 2 set, levels 0 and 1 are dropped before formatting, and 2 and 3 are
            // written.
            api.print(static_cast<wenkm_log_level_t>(level), "L%d;", level);
        }
        std::string content = ReadAll(api.file1);
        CHILD_CHECK(content.find("L0;") == std::string::npos);
        CHILD_CHECK(content.find("L1;") == std::string::npos);
        // The "ms," prefix checks that the text sits right after a stamp.
        CHILD_CHECK(content.find("ms,L2;") != std::string::npos);
        CHILD_CHECK(content.find("ms,L3;") != std::string::npos);
        // SetLogParam sets the level too.
        api.set_param("", LOG_LEVEL_ERROR, DEVICE_TYPE_KDU, 1, 0);
        api.print(LOG_LEVEL_WARNING, "W;");
        api.print(LOG_LEVEL_ERROR, "E;");
        content = ReadAll(api.file1);
        CHILD_CHECK(content.find("W;") == std::string::npos);
        CHILD_CHECK(content.find("ms,E;") != std::string::npos);
    });
}

TEST_F(LogScenario, LongTextIsCutTo8091Characters) {
    RunChild([](Api& api) {
        // The text is 10,000 characters, but the whole line, stamp included, is cut to 8,091
        // bytes; the file therefore ends in 'a' with no line end.
        std::string text(10000, 'a');
        api.print(LOG_LEVEL_ERROR, "%s", text.c_str());
        CHILD_CHECK_EQ(SizeOf(api.file1), 8091);
        std::string content = ReadAll(api.file1);
        CHILD_CHECK(content.find("ms,aaaa") != std::string::npos);
        CHILD_CHECK_EQ(content.back(), 'a');
        // RecordLog adds no stamp, so its 10,000 characters are cut to exactly 8,091 as well.
        api.record("%s", text.c_str());
        CHILD_CHECK_EQ(SizeOf(api.file1), 2 * 8091);
    });
}

TEST_F(LogScenario, AlternationAndOlderFileEmptiedAtOneMiBCap) {
    RunChild([](Api& api) {
        api.set_param("/userdata/log", LOG_LEVEL_DEBUG, DEVICE_TYPE_HQB, 1, 0);
        const size_t line = 8000;
        // File 1 takes every line until it reaches the cap; file 2 stays empty.
        WriteUntil(api, line, [&] { return SizeOf(api.file1) >= kMiB; });
        CHILD_CHECK_EQ(SizeOf(api.file2), 0);
        // Within one line of the cap: 1,056,000 < 1,048,576 + 8000.
        CHILD_CHECK(SizeOf(api.file1) < kMiB + static_cast<long long>(line));
        const long long full1 = SizeOf(api.file1);
        // Then file 2 until it reaches the cap; file 1 is left alone.
        WriteUntil(api, line, [&] { return SizeOf(api.file2) >= kMiB; });
        CHILD_CHECK_EQ(SizeOf(api.file1), full1);
        // Both full: file 1 is older, so it is emptied and takes the next line at its start.
        const time_t now = time(nullptr);
        // Both files were written within the same seconds; without distinct mtimes, both would be
        // emptied.
        SetMtime(api.file1, now - 100);
        SetMtime(api.file2, now - 50);
        const long long full2 = SizeOf(api.file2);
        // Both files are full and file 1 has the older mtime, so RotateFile(1) empties it and this
        // line becomes its only content.
        api.record("%s", "first line after rotation\n");
        CHILD_CHECK_EQ(ReadAll(api.file1), std::string("first line after rotation\n"));
        CHILD_CHECK_EQ(SizeOf(api.file2), full2);
        // File 1 fills again; now file 2 is the older one and is emptied.
        WriteUntil(api, line, [&] { return SizeOf(api.file1) >= kMiB; });
        // Now file 2's mtime is older, so RotateFile(2) runs and file 1 keeps its size.
        SetMtime(api.file1, now - 10);
        SetMtime(api.file2, now - 20);
        const long long refull1 = SizeOf(api.file1);
        api.record("%s", "into file 2\n");
        CHILD_CHECK_EQ(ReadAll(api.file2), std::string("into file 2\n"));
        CHILD_CHECK_EQ(SizeOf(api.file1), refull1);
        // And file 2 takes the following lines while file 1 stays full.
        api.record("%s", "more\n");
        CHILD_CHECK_EQ(ReadAll(api.file2), std::string("into file 2\nmore\n"));
    });
}

TEST_F(LogScenario, BothFullInTheSameSecondEmptiesBoth) {
    RunChild(
        [](Api& api) {
            // Under a 1 MiB cap, file 1 at exactly 1,048,576 bytes and file 2 at 1,048,581 both
            // count as full (size >= cap).
            api.set_param("", LOG_LEVEL_DEBUG, DEVICE_TYPE_HQB, 1, 0);
            const time_t when = time(nullptr) - 30;
            SetMtime(api.file1, when);
            // Equal seconds: neither file is older, so both are emptied and file 1 takes the line.
            SetMtime(api.file2, when);
            api.record("%s", "after both\n");
            CHILD_CHECK_EQ(ReadAll(api.file1), std::string("after both\n"));
            CHILD_CHECK_EQ(SizeOf(api.file2), 0);
        },
        [this] {
            fs::create_directories(root_ + "/log");
            // Both files at the cap before the library loads (sparse files).
            CHILD_CHECK(truncate(File1().c_str(), 0) != 0 || true);
            std::ofstream(File1()).close();
            std::ofstream(File2()).close();
            // truncate extends the empty files to these sizes without writing any data.
            CHILD_CHECK(truncate(File1().c_str(), kMiB) == 0);
            CHILD_CHECK(truncate(File2().c_str(), kMiB + 5) == 0);
        });
}

TEST_F(LogScenario, CapOutsideRangeIsClamped) {
    RunChild(
        [](Api& api) {
            // Below 1 MiB: taken as 1 MiB; file 1 (empty) is not full and gets the line.
            for (int size_m : {0, -5, INT32_MIN}) {
                api.set_param("", LOG_LEVEL_DEBUG, DEVICE_TYPE_HQB, size_m, 0);
                api.record("%s", "small;");
            }
            CHILD_CHECK_EQ(ReadAll(api.file1), std::string("small;small;small;"));
            CHILD_CHECK_EQ(SizeOf(api.file2), 2047 * kMiB - 100);
            // Above 2047 MiB: taken as 2047 MiB (not wrapped to a cap of 0), so file 2,
            // just below 2047 MiB, is not full; file 1 is grown past that cap first.
            CHILD_CHECK(truncate(api.file1.c_str(), 2047 * kMiB) == 0);
            // 4096 clamps to 2047, so the cap becomes 2,146,435,072. File 1, at exactly that size,
            // is full, and file 2, 100 bytes short, takes the 4-byte line.
            api.set_param("", LOG_LEVEL_DEBUG, DEVICE_TYPE_HQB, 4096, 0);
            api.record("%s", "big;");
            CHILD_CHECK_EQ(SizeOf(api.file2), 2047 * kMiB - 100 + 4);
            CHILD_CHECK_EQ(SizeOf(api.file1), 2047 * kMiB);
        },
        [this] {
            fs::create_directories(root_ + "/log");
            std::ofstream(File1()).close();
            std::ofstream(File2()).close();
            // Sparse file: its size is set without writing roughly 2 GiB of data.
            CHILD_CHECK(truncate(File2().c_str(), 2047 * kMiB - 100) == 0);
        });
}

TEST_F(LogScenario, SmallHelpers) {
    RunChild([](Api& api) {
        uint8_t bytes[] = {0x0A, 0xFF};
        // Two bytes give two stamped entries, 0A and FF, with no line end between them.
        api.print_u8(LOG_LEVEL_NORMAL, bytes, 2);
        CHILD_CHECK(StampedLines(ReadAll(api.file1), {"0A", "FF"}));
        // A null list returns at once, without writing.
        api.print_u8(LOG_LEVEL_NORMAL, nullptr, 5);

        // printLastError: nothing with errno 0, three level-3 lines otherwise.
        const long long before = SizeOf(api.file1);
        // errno is set right before the call, since printLastError reads it on entry.
        errno = 0;
        api.last_error("none");
        CHILD_CHECK_EQ(SizeOf(api.file1), before);
        errno = ENOENT;
        api.last_error("open");
        std::string content = ReadAll(api.file1).substr(static_cast<size_t>(before));
        std::string meaning = std::string("ms,error meaning:") + std::strerror(ENOENT);
        CHILD_CHECK(content.find("ms,error name:open") != std::string::npos);
        // ENOENT is 2 on Linux.
        CHILD_CHECK(content.find("ms,error:2") != std::string::npos);
        CHILD_CHECK(content.find(meaning) != std::string::npos);

        const long long after = SizeOf(api.file1);
        // print_image_data_sum writes nothing, so the size stays the same.
        api.image_sum("x", bytes, 2);
        CHILD_CHECK_EQ(SizeOf(api.file1), after);

        CHILD_CHECK(api.is_empty(nullptr));
        CHILD_CHECK(api.is_empty(""));
        CHILD_CHECK(!api.is_empty("a"));
    });
}

TEST_F(LogScenario, ConcurrentWritersAcrossRotationsKeepWholeLines) {
    RunChild([](Api& api) {
        // Cap 1 MiB. Each line is about 3,035 bytes: a 26-byte stamp, "<t:i:", 3,000 letters, ">"
        // and a line end.
        api.set_param("", LOG_LEVEL_DEBUG, DEVICE_TYPE_HQB, 1, 0);
        constexpr int kThreads = 4;
        constexpr int kLines = 150;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&api, t] {
                std::string body(3000, static_cast<char>('a' + t));
                for (int i = 0; i < kLines; ++i) {
                    api.print(LOG_LEVEL_NORMAL, "<%d:%d:%s>\n", t, i, body.c_str());
                }
            });
        }
        for (auto& th : threads) th.join();
        // 4 x 150 lines of ~3 KB (~1.8 MiB) pass the cap of file 1 and fill file 2 in part.
        size_t lines = 0;
        for (const std::string& path : {api.file1, api.file2}) {
            std::istringstream in(ReadAll(path));
            std::string one;
            // getline drops the line end. A line that is cut or mixed with another writer's text
            // fails the parse, and %n records how many characters "<t:i:" took so the rest can be
            // compared.
            while (std::getline(in, one)) {
                size_t stamp = StampAt(one, 0);
                int t = -1, i = -1, used = 0;
                bool ok = stamp != 0 && std::sscanf(one.c_str() + stamp, "<%d:%d:%n", &t, &i, &used) == 2 &&
                          t >= 0 && t < kThreads &&
                          one.substr(stamp + used) == std::string(3000, static_cast<char>('a' + t)) + ">";
                if (!ok) ChildFail(__FILE__, __LINE__, "mixed line: " + one.substr(0, 80));
                ++lines;
            }
        }
        // Exactly 600 whole lines across both files, so no line was lost or split by the rotation.
        CHILD_CHECK_EQ(lines, static_cast<size_t>(kThreads * kLines));
    });
}

}  // namespace
