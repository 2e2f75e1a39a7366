/*
 * Checks how FileConfigurationManager handles a default file and a user file. On first start Open
 * copies the default to the user path, later starts read only the user file, and Save rewrites the
 * user file whole through an atomic replace. Each test gets a fresh TempDir from the fixture,
 * writes the files it needs, then drives Open, Load, the getters and setters, Flush, Save and
 * Close in that order. The process-wide before-rename hook is set around a single call to simulate
 * an interrupted write, and counts of folder entries and open descriptors show nothing is left
 * behind.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "config_test_util.h"
#include "configuration/file_configuration_manager.h"
#include "osal/atomic_file.h"
#include "test_util.h"

namespace {

using palk_test::GoldenText;
using palk_test::ReadFile;
using palk_test::TempDir;
using palk_test::WriteFile;

// A default file in a layout of its own (LF, tabs), so that a byte-for-byte copy
// is told apart from a rewrite.
std::string DefaultText() {
    return "<cd_configurations name=palk>\n"
           "\t<configuration name=default>\n"
           "\t\t<module name=common>\n"
           "\t\t\t<record name=work_mode type=integer value=1></record>\n"
           "\t\t\t<record name=host type=string value=192.168.1.10></record>\n"
           "\t\t</module>\n"
           "\t</configuration>\n"
           "</cd_configurations>\n";
}

// Counts entries directly in dir without recursing; a dangling symlink still counts as one entry,
// which the open-failure test relies on.
size_t FilesIn(const std::string& dir) {
    size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(dir)) {
        (void)e;
        ++n;
    }
    return n;
}

// Probes descriptors 0 to 1023 with F_GETFD, which returns -1 for a closed one; descriptors
// numbered 1024 or higher are not counted.
int OpenDescriptors() {
    int n = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) ++n;
    }
    return n;
}

// Gives each test its own TempDir and two paths inside it; SetUp only forms the names, so neither
// file exists until a test writes it.
class FileConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        default_ = dir_.File("default.cfg");
        user_ = dir_.File("user.cfg");
    }
    TempDir dir_;
    std::string default_, user_;
};

// The user file does not exist yet, so Open must create it as an exact copy that keeps the LF and
// tab layout; values are then addressed as configuration/module/record.
TEST_F(FileConfigTest, FirstStartCopiesTheDefaultFileByteForByte) {
    WriteFile(default_, DefaultText());
    FileConfigurationManager m;
    ASSERT_EQ(m.Open(default_.c_str(), user_.c_str()), XXX_OK);
    EXPECT_EQ(ReadFile(user_), DefaultText());
    EXPECT_EQ(FilesIn(dir_.path()), 2u);  // no temporary file left
    ASSERT_EQ(m.Load(), XXX_OK);
    int32_t mode = 0;
    ASSERT_EQ(m.GetIntegerValue("default/common/work_mode", &mode), XXX_OK);
    EXPECT_EQ(mode, 1);
    EXPECT_STREQ(m.GetUserFileName(), user_.c_str());
    // The default file is only read, never written.
    EXPECT_EQ(ReadFile(default_), DefaultText());
}

// The default file is not a valid configuration, so Open and Load succeeding shows it is not read
// while a user file exists; the three configurations come from GoldenText.
TEST_F(FileConfigTest, LaterStartReadsOnlyTheUserFile) {
    WriteFile(default_, "not a configuration at all");
    WriteFile(user_, GoldenText());
    FileConfigurationManager m;
    ASSERT_EQ(m.Open(default_.c_str(), user_.c_str()), XXX_OK);
    ASSERT_EQ(m.Load(), XXX_OK);
    EXPECT_EQ(m.GetConfigurationNumber(), 3u);
}

// One manager is reused for every failing Open, so a failed Open must leave it able to try again.
TEST_F(FileConfigTest, OpenFailures) {
    FileConfigurationManager m;
    EXPECT_EQ(m.Open(nullptr, user_.c_str()), XXX_E_INVALID_ARGUMENT);
    EXPECT_EQ(m.Open(default_.c_str(), nullptr), XXX_E_INVALID_ARGUMENT);
    // Neither file.
    EXPECT_EQ(m.Open(default_.c_str(), user_.c_str()), XXX_E_FILE_OPEN);
    // A default file that is not complete: no user file is made.
    WriteFile(default_, "<cd_configurations name=palk><configuration name=c></configuration>");
    // The default lacks its closing root tag; it is rejected before anything is written, so no
    // user file appears.
    EXPECT_EQ(m.Open(default_.c_str(), user_.c_str()), XXX_E_FORMAT);
    EXPECT_FALSE(std::filesystem::exists(user_));
    // A user file that exists but cannot be opened is never replaced.
    WriteFile(default_, DefaultText());
    // The user path is a symlink into a folder that does not exist, so the entry exists but cannot
    // be opened; Open answers XXX_E_FILE_CREATE and keeps the link, and the two entries are the
    // default file and the link.
    std::filesystem::create_symlink(dir_.File("elsewhere/missing.cfg"), user_);
    EXPECT_EQ(m.Open(default_.c_str(), user_.c_str()), XXX_E_FILE_CREATE);
    EXPECT_TRUE(std::filesystem::is_symlink(user_));
    EXPECT_EQ(FilesIn(dir_.path()), 2u);
}

// With no successful Open there is no file to act on, and Load, Flush, Close and Save each answer
// XXX_E_NO_DATA.
TEST_F(FileConfigTest, NeverOpenedAnswersNoData) {
    FileConfigurationManager m;
    EXPECT_EQ(m.Load(), XXX_E_NO_DATA);
    EXPECT_EQ(m.Flush(), XXX_E_NO_DATA);
    EXPECT_EQ(m.Close(), XXX_E_NO_DATA);
    EXPECT_EQ(m.Save(), XXX_E_NO_DATA);
}

// The canonical layout uses CRLF and two spaces per level while the default file uses LF and tabs,
// so the expected text matches only if Save serialised the tree instead of copying bytes.
TEST_F(FileConfigTest, SaveRewritesTheUserFileWholeInCanonicalLayout) {
    WriteFile(default_, DefaultText());
    FileConfigurationManager m;
    ASSERT_EQ(m.Open(default_.c_str(), user_.c_str()), XXX_OK);
    ASSERT_EQ(m.Load(), XXX_OK);
    const std::string canonical_head =
        "<cd_configurations name=palk>\r\n"
        "  <configuration name=default>\r\n"
        "    <module name=common>\r\n";
    // Longer value, then a much shorter one: no bytes of the old text may remain.
    ASSERT_EQ(m.SetIntegerValue("default/common/work_mode", 123456), XXX_OK);
    ASSERT_EQ(m.Flush(), XXX_OK);
    ASSERT_EQ(m.Save(), XXX_OK);
    std::string expected = canonical_head +
                           "      <record name=work_mode type=integer value=123456></record>\r\n"
                           "      <record name=host type=string value=192.168.1.10></record>\r\n"
                           "    </module>\r\n  </configuration>\r\n</cd_configurations>\r\n";
    EXPECT_EQ(ReadFile(user_), expected);
    // host shrinks from 12 characters to 1 (the last argument is the value's length); the expected
    // text has no leftover bytes, so Save replaces the file whole rather than writing over it in
    // place.
    ASSERT_EQ(m.SetStringValue("default/common/host", "h", 1), XXX_OK);
    ASSERT_EQ(m.Save(), XXX_OK);
    expected = canonical_head +
               "      <record name=work_mode type=integer value=123456></record>\r\n"
               "      <record name=host type=string value=h></record>\r\n"
               "    </module>\r\n  </configuration>\r\n</cd_configurations>\r\n";
    EXPECT_EQ(ReadFile(user_), expected);
    EXPECT_EQ(ReadFile(default_), DefaultText());
    EXPECT_EQ(FilesIn(dir_.path()), 2u);
    EXPECT_EQ(m.Flush(), XXX_OK);  // the saved file is the one held open
    EXPECT_EQ(m.Close(), XXX_OK);

    // The next start reads what was saved.
    FileConfigurationManager next;
    // A fresh manager reading the saved file shows the rewritten file is valid input for Open and
    // Load.
    ASSERT_EQ(next.Open(default_.c_str(), user_.c_str()), XXX_OK);
    ASSERT_EQ(next.Load(), XXX_OK);
    int32_t mode = 0;
    ASSERT_EQ(next.GetIntegerValue("default/common/work_mode", &mode), XXX_OK);
    EXPECT_EQ(mode, 123456);
}

// Returning false from the before-rename hook stops an atomic write just before its rename, so the
// target is never replaced.
bool StopBeforeRename(const std::string&) { return false; }

TEST_F(FileConfigTest, SaveInterruptedBeforeTheRenameKeepsTheOldUserFile) {
    WriteFile(user_, GoldenText());
    WriteFile(default_, DefaultText());
    FileConfigurationManager m;
    ASSERT_EQ(m.Open(default_.c_str(), user_.c_str()), XXX_OK);
    ASSERT_EQ(m.Load(), XXX_OK);
    ASSERT_EQ(m.SetIntegerValue("default/common/work_mode", 7), XXX_OK);
    // The hook is process-wide, so it is set around this one Save and cleared before any check,
    // leaving the later Save and other tests unaffected.
    palk::SetAtomicWriteBeforeRenameHook(&StopBeforeRename);
    const XXX_RESULT rc = m.Save();
    palk::SetAtomicWriteBeforeRenameHook(nullptr);
    // The stopped Save reports XXX_E_FILE_WRITE, the user file keeps its old text, and only the
    // two original files remain.
    EXPECT_EQ(rc, XXX_E_FILE_WRITE);
    EXPECT_EQ(ReadFile(user_), GoldenText());
    EXPECT_EQ(FilesIn(dir_.path()), 2u);
    // Still usable: the next Save goes through.
    ASSERT_EQ(m.Save(), XXX_OK);
    // The closing ">" makes sure 7 is the whole value and not the start of a longer number.
    EXPECT_NE(ReadFile(user_).find("value=7>"), std::string::npos);
}

// Open makes the user copy through the same atomic write, so stopping it before the rename makes
// Open fail with XXX_E_FILE_CREATE and leaves no user file, and the next Open starts over from the
// default.
TEST_F(FileConfigTest, FirstStartInterruptedLeavesNoUserFile) {
    WriteFile(default_, DefaultText());
    FileConfigurationManager m;
    palk::SetAtomicWriteBeforeRenameHook(&StopBeforeRename);
    const XXX_RESULT rc = m.Open(default_.c_str(), user_.c_str());
    palk::SetAtomicWriteBeforeRenameHook(nullptr);
    EXPECT_EQ(rc, XXX_E_FILE_CREATE);
    EXPECT_FALSE(std::filesystem::exists(user_));
    // The next start makes it.
    ASSERT_EQ(m.Open(default_.c_str(), user_.c_str()), XXX_OK);
    EXPECT_EQ(ReadFile(user_), DefaultText());
}

// After the earlier Load, a Load of an empty user file gives XXX_E_NO_DATA and the three
// configurations remain, so a failed Load does not clear the tree.
TEST_F(FileConfigTest, EmptyUserFileLeavesTheTreeAsItWas) {
    WriteFile(user_, GoldenText());
    FileConfigurationManager m;
    ASSERT_EQ(m.Open(default_.c_str(), user_.c_str()), XXX_OK);
    ASSERT_EQ(m.Load(), XXX_OK);
    const std::string empty = dir_.File("empty.cfg");
    WriteFile(empty, "");
    ASSERT_EQ(m.Open(default_.c_str(), empty.c_str()), XXX_OK);
    EXPECT_EQ(m.Load(), XXX_E_NO_DATA);
    EXPECT_EQ(m.GetConfigurationNumber(), 3u);
}

// No default file is written because the user file exists. Open holds exactly one descriptor, a
// second Open releases the first, Save leaves one held on the rewritten file, and destruction
// brings the count back to where it began.
TEST_F(FileConfigTest, DescriptorsAreClosedOnReopenAndDestruction) {
    WriteFile(user_, GoldenText());
    const int before = OpenDescriptors();
    {
        FileConfigurationManager m;
        ASSERT_EQ(m.Open(default_.c_str(), user_.c_str()), XXX_OK);
        EXPECT_EQ(OpenDescriptors(), before + 1);
        ASSERT_EQ(m.Open(default_.c_str(), user_.c_str()), XXX_OK);
        EXPECT_EQ(OpenDescriptors(), before + 1);
        ASSERT_EQ(m.Load(), XXX_OK);
        ASSERT_EQ(m.Save(), XXX_OK);
        EXPECT_EQ(OpenDescriptors(), before + 1);
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
