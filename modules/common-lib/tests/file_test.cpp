/*
 * Tests LinuxFile: the static tables that turn mode numbers into POSIX access flags, permission
 * bits and seek origins, then Create, Open, Read, Write, Seek, Truncate, Flush, Close and Delete
 * on real files in a TempDir. A LinuxFile holds one descriptor, -1 while nothing is open. The
 * descriptor calls fail with an XXX_E_FILE_* code matching the call, while the by-name
 * TruncateFile and DeleteFile fail with XXX_E_FAIL.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "osal/linux_file.h"
#include "test_util.h"

namespace {

TEST(LinuxFile, ModeTranslationTables) {
    EXPECT_EQ(LinuxFile::GetSystemAccessMode(0), O_RDONLY);
    EXPECT_EQ(LinuxFile::GetSystemAccessMode(1), O_RDONLY);
    EXPECT_EQ(LinuxFile::GetSystemAccessMode(2), O_WRONLY);
    EXPECT_EQ(LinuxFile::GetSystemAccessMode(3), O_RDWR);
    // Share bits add up: 1 gives read (0444), 2 write (0222), 4 execute (0111), so 3 gives 0666, 5
    // gives 0555 and 7 gives 0777.
    const int share[][2] = {{0, 0}, {1, 0444}, {2, 0222}, {3, 0666}, {4, 0111}, {5, 0555}, {7, 0777}};
    for (auto& s : share) {
        EXPECT_EQ(LinuxFile::GetSystemShareMode(s[0]), s[1]) << s[0];
    }
    // The extent value is dropped: 12345 still maps to 0.
    EXPECT_EQ(LinuxFile::GetSystemExtentArgument(12345), 0);
    EXPECT_EQ(LinuxFile::GetSystemSeekMethod(0), SEEK_SET);
    EXPECT_EQ(LinuxFile::GetSystemSeekMethod(1), SEEK_CUR);
    EXPECT_EQ(LinuxFile::GetSystemSeekMethod(2), SEEK_END);
    // An unknown seek method, 7, falls back to SEEK_SET.
    EXPECT_EQ(LinuxFile::GetSystemSeekMethod(7), SEEK_SET);
}

TEST(LinuxFile, ExclusiveCreateNeverTouchesAnExistingFile) {
    palk_test::TempDir dir;
    const std::string path = dir.File("data.bin");
    palk_test::WriteFile(path, "keep me");
    LinuxFile f;
    // The file already exists, so the exclusive create fails, no descriptor is kept and the
    // contents stay.
    EXPECT_EQ(f.Create(path.c_str(), 3, 3, 0), XXX_E_FILE_CREATE);
    EXPECT_EQ(f.GetDescriptor(), -1);
    EXPECT_EQ(palk_test::ReadFile(path), "keep me");

    const std::string fresh = dir.File("fresh.bin");
    // umask is cleared so share mode 5 shows in stat unmasked as 0555, then restored for the rest
    // of the process.
    mode_t old = umask(0);
    EXPECT_EQ(f.CreateA(fresh.c_str(), 3, 5, 99), XXX_OK);
    umask(old);
    struct stat st {};
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0555u);
    size_t n = 0;
    const uint8_t data[] = {'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(f.Write(data, sizeof(data), &n), XXX_OK);
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(f.Size(), 5u);
    EXPECT_EQ(f.Flush(), XXX_OK);
    // Seek takes the method first and the offset second; method 7 becomes SEEK_SET with offset 1,
    // so a read of up to 8 bytes returns the 4 bytes "ello".
    EXPECT_EQ(f.Seek(7, 1), XXX_OK);  // unknown method: from the start
    uint8_t buf[8] = {};
    EXPECT_EQ(f.Read(buf, sizeof(buf), &n), XXX_OK);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "ello");
    EXPECT_EQ(f.Read(buf, sizeof(buf), &n), XXX_OK);  // end of file
    EXPECT_EQ(n, 0u);
    // Truncate works on the open descriptor, cutting the 5-byte file to 2.
    EXPECT_EQ(f.Truncate(2), XXX_OK);
    EXPECT_EQ(f.Size(), 2u);
    // SEEK_SET with offset -1 would land before the start, so it fails.
    EXPECT_EQ(f.Seek(0, -1), XXX_E_FILE_SEEK);
    EXPECT_EQ(f.Close(), XXX_OK);
    EXPECT_EQ(f.Close(), XXX_E_FILE_CLOSE);  // nothing held any more
}

TEST(LinuxFile, OpenModesAndFailures) {
    palk_test::TempDir dir;
    const std::string path = dir.File("r.txt");
    palk_test::WriteFile(path, "abc");
    LinuxFile never;
    // A LinuxFile that was never opened reports size 0.
    EXPECT_EQ(never.Size(), 0u);
    LinuxFile f;
    EXPECT_EQ(f.Open(dir.File("missing").c_str(), 1, 1, 0), XXX_E_FILE_OPEN);
    EXPECT_EQ(f.GetDescriptor(), -1);
    EXPECT_EQ(f.Open(nullptr, 1, 1, 0), XXX_E_FILE_OPEN);
    // Access 0 opens read-only, so a write through it fails.
    EXPECT_EQ(f.OpenA(path.c_str(), 0, 0, 0), XXX_OK);  // read-only
    size_t n = 0;
    const uint8_t x = 'x';
    EXPECT_EQ(f.Write(&x, 1, &n), XXX_E_FILE_WRITE);
    EXPECT_EQ(f.Close(), XXX_OK);
    EXPECT_EQ(f.OpenW(L"/nonexistent/palk", 1, 1, 0), XXX_E_FILE_OPEN);
    std::wstring wide(600, L'a');
    // A 600-character name fails the create.
    EXPECT_EQ(f.CreateW(wide.c_str(), 3, 3, 0), XXX_E_FILE_CREATE);
    std::wstring wpath(path.begin(), path.end());
    EXPECT_EQ(f.OpenW(wpath.c_str(), 1, 1, 0), XXX_OK);
    EXPECT_EQ(f.Size(), 3u);
    EXPECT_EQ(f.Close(), XXX_OK);
    // TruncateFileA works by name with no descriptor and cuts "abc" to "a"; on a missing file the
    // by-name truncate answers XXX_E_FAIL.
    EXPECT_EQ(f.TruncateFileA(path.c_str(), 1), XXX_OK);
    EXPECT_EQ(palk_test::ReadFile(path), "a");
    EXPECT_EQ(f.TruncateFile(dir.File("missing").c_str(), 0), XXX_E_FAIL);

    // Through a BaseFile reference after Close the size is again 0.
    BaseFile& base = f;
    EXPECT_EQ(base.Size(), 0u);
}

TEST(LinuxFile, DeleteRemovesExactlyTheNamedFile) {
    palk_test::TempDir dir;
    // A name the shell would split and expand: only this one file may go.
    const std::string other = dir.File("keep");
    const std::string odd = dir.File("a b;rm -f keep *");
    palk_test::WriteFile(odd, "x");
    palk_test::WriteFile(other, "y");
    LinuxFile f;
    EXPECT_EQ(f.DeleteFileA(odd.c_str()), XXX_OK);
    EXPECT_FALSE(std::filesystem::exists(odd));
    EXPECT_TRUE(std::filesystem::exists(other));
    EXPECT_EQ(f.DeleteFileA(odd.c_str()), XXX_E_FAIL);  // already gone
    EXPECT_EQ(f.DeleteFileA(dir.path().c_str()), XXX_E_FAIL);  // a folder is not removed
    EXPECT_EQ(f.DeleteFileA(nullptr), XXX_E_FAIL);
    std::wstring wother(other.begin(), other.end());
    EXPECT_EQ(f.DeleteFileW(wother.c_str()), XXX_OK);
    EXPECT_FALSE(std::filesystem::exists(other));
}

}  // namespace
