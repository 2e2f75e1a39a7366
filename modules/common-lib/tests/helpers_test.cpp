/*
 * Tests three helpers: DataPath, which joins a relative path onto a root taken from PALK_DATA_ROOT
 * or a built-in default; AtomicWriteFile, which replaces a file through a temporary file in the
 * same folder and a rename; and the port pickers, which choose ports below the kernel's ephemeral
 * range. ScopedEnv sets the variable for one table row and restores it, and each atomic-write test
 * works in its own mkdtemp folder and removes it at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "osal/atomic_file.h"
#include "osal/data_root.h"
#include "osal/free_port.h"

namespace fs = std::filesystem;

namespace {

// Sets or, for a null value, unsets one environment variable for its lifetime and restores the
// previous state on destruction; the old value is copied because the string getenv returns may be
// overwritten by setenv.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value) setenv(name, value, 1); else unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_) setenv(name_.c_str(), old_.c_str(), 1); else unsetenv(name_.c_str());
    }
private:
    std::string name_, old_;
    bool had_ = false;
};

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable array.
fs::path MakeTempDir() {
    char tmpl[] = "/tmp/palk_helpers_XXXXXX";
    return fs::path(mkdtemp(tmpl));
}

}  // namespace

TEST(DataRoot, DefaultEmptyAndOverride) {
    struct Row { const char* env; const char* rel; const char* expect; };
    // The rows show the rules: an unset or empty variable falls back to /userdata, a slash where
    // root and relative part meet is not doubled, a trailing slash on the relative part is kept,
    // and an empty relative part gives the root itself.
    const Row rows[] = {
        {nullptr, "log", "/userdata/log"},
        {"", "log", "/userdata/log"},
        {"/tmp/x", "log", "/tmp/x/log"},
        {"/tmp/x/", "/log/", "/tmp/x/log/"},
        {"/tmp/x", "", "/tmp/x"},
    };
    for (const Row& r : rows) {
        // Created inside the loop so each row sets the variable and restores it before the next
        // row.
        ScopedEnv env("PALK_DATA_ROOT", r.env);
        EXPECT_EQ(palk::DataPath(r.rel), r.expect) << (r.env ? r.env : "(unset)") << " " << r.rel;
    }
}

TEST(AtomicWrite, ReplacesWholeFileAndKeepsMode) {
    fs::path dir = MakeTempDir();
    fs::path file = dir / "user.xml";
    {
        // The old text is longer than the new, so any leftover tail would show in the read-back.
        std::ofstream(file) << "old contents that are longer";
    }
    // 0600 is set before the write so the check below shows the replacement kept the old file's
    // permission bits.
    chmod(file.c_str(), 0600);
    std::string err;
    ASSERT_TRUE(palk::AtomicWriteFile(file.string(), std::string("new"), &err)) << err;
    EXPECT_EQ(ReadFile(file), "new");
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary file left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    fs::remove_all(dir);
}

TEST(AtomicWrite, InterruptedBeforeRenameLeavesOldFile) {
    fs::path dir = MakeTempDir();
    fs::path file = dir / "background.bmp";
    { std::ofstream(file) << "old"; }
    static std::string seen_tmp;
    // The lambda has no capture, so it records the temporary path in a static; returning false
    // stops the write before the rename.
    palk::SetAtomicWriteBeforeRenameHook([](const std::string& tmp) {
        seen_tmp = tmp;
        return false;
    });
    std::string err;
    EXPECT_FALSE(palk::AtomicWriteFile(file.string(), std::string("new bytes"), &err));
    palk::SetAtomicWriteBeforeRenameHook(nullptr);
    EXPECT_EQ(ReadFile(file), "old");
    // The temporary file lived in the same folder and kept the extension.
    EXPECT_EQ(fs::path(seen_tmp).parent_path(), dir);
    EXPECT_EQ(fs::path(seen_tmp).extension(), ".bmp");
    // The temporary file is removed after the stop, leaving only the original.
    EXPECT_FALSE(fs::exists(seen_tmp));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    fs::remove_all(dir);
}

TEST(AtomicWrite, MissingFolderFailsCleanly) {
    std::string err;
    EXPECT_FALSE(palk::AtomicWriteFile("/nonexistent-dir-palk/x.json", std::string("{}"), &err));
    EXPECT_NE(err.find("cannot create"), std::string::npos);
}

// Free ports lie below the kernel's ephemeral range (where no outgoing connection's source
// port can take them) and are bindable for TCP and UDP when picked.
TEST(FreePorts, BelowTheEphemeralRangeAndFreeWhenPicked) {
    // Starting values, replaced by the kernel's range when the proc file is read.
    int low = 32768, high = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    for (int count : {1, 5}) {
        for (int i = 0; i < 50; ++i) {
            // Fifty picks for each count; every port from first to first+count-1 must lie in
            // 10000..low-1 and bind for both TCP and UDP at the moment of the check.
            const int first = palk::PickFreePorts(count);
            ASSERT_GE(first, 10000);
            ASSERT_LE(first + count - 1, low - 1);
            for (int p = first; p < first + count; ++p) {
                for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
                    const int fd = socket(AF_INET, type, 0);
                    sockaddr_in a{};
                    a.sin_family = AF_INET;
                    a.sin_port = htons(static_cast<uint16_t>(p));
                    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0) << p;
                    close(fd);
                }
            }
        }
    }
    // A request the range cannot hold gives 0.
    EXPECT_EQ(palk::RandomPortBelowEphemeral(low), 0);  // no room for so many
    EXPECT_EQ(palk::RandomPortBelowEphemeral(0), 0);
}
