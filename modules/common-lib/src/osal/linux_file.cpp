/*
 * Maps the generic file interface onto POSIX descriptors. Each LinuxFile holds one descriptor in
 * m_File, which is -1 when none is held; Create or Open sets it and Close clears it. Narrow paths
 * go straight to open(2), truncate(2) or unlink(2). Wide paths are first converted with the
 * current locale into a fixed stack buffer, then take the same narrow path. The static GetSystem*
 * helpers turn the portable mode numbers into open flags, permission bits and lseek origins. The
 * BaseFile stubs answer XXX_E_NOT_IMPLEMENTED, and Size answers 0, for any derived class that does
 * not override them.
 */
#include "osal/linux_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

XXX_RESULT BaseFile::Create(const char_t*, long_t, long_t, long_t) { return XXX_E_NOT_IMPLEMENTED; }
XXX_RESULT BaseFile::Open(const char_t*, long_t, long_t, long_t) { return XXX_E_NOT_IMPLEMENTED; }
XXX_RESULT BaseFile::CreateA(const char_t*, long_t, long_t, long_t) { return XXX_E_NOT_IMPLEMENTED; }
XXX_RESULT BaseFile::OpenA(const char_t*, long_t, long_t, long_t) { return XXX_E_NOT_IMPLEMENTED; }
XXX_RESULT BaseFile::CreateW(const wchar_t*, long_t, long_t, long_t) { return XXX_E_NOT_IMPLEMENTED; }
XXX_RESULT BaseFile::OpenW(const wchar_t*, long_t, long_t, long_t) { return XXX_E_NOT_IMPLEMENTED; }
XXX_RESULT BaseFile::Close() { return XXX_E_NOT_IMPLEMENTED; }
XXX_RESULT BaseFile::Read(uint8_t*, size_t, size_t*) { return XXX_E_NOT_IMPLEMENTED; }
XXX_RESULT BaseFile::Write(const uint8_t*, size_t, size_t*) { return XXX_E_NOT_IMPLEMENTED; }
XXX_RESULT BaseFile::Seek(long_t, int64_t) { return XXX_E_NOT_IMPLEMENTED; }
uint64_t BaseFile::Size() const { return 0; }
XXX_RESULT BaseFile::Flush() { return XXX_E_NOT_IMPLEMENTED; }
XXX_RESULT BaseFile::Truncate(uint64_t) { return XXX_E_NOT_IMPLEMENTED; }

namespace {

// Bytes for a converted path, terminator included; a longer multibyte result is refused rather
// than cut short.
constexpr size_t kWidePathBuffer = 512;

// Converts a wide path into `out` (kWidePathBuffer bytes, zero-filled). False when
// the conversion fails or does not fit with its terminator.
bool ConvertWidePath(const wchar_t* Path, char* out) {
    // Zero-filled first, so out is a terminated string even when wcstombs fails partway.
    std::memset(out, 0, kWidePathBuffer);
    if (Path == nullptr) {
        return false;
    }
    size_t n = std::wcstombs(out, Path, kWidePathBuffer);
    // wcstombs returns (size_t)-1 for a character the locale cannot encode. It returns exactly
    // kWidePathBuffer when the output filled the buffer with no room for the terminator. So a
    // 511-byte result passes and a 512-byte one fails.
    return n != static_cast<size_t>(-1) && n < kWidePathBuffer;
}

}  // namespace

// -1 marks that no descriptor is held; Size and GetDescriptor rely on it.
LinuxFile::LinuxFile() : m_File(-1) {}

LinuxFile::~LinuxFile() = default;

int LinuxFile::GetSystemAccessMode(long_t AccessMode) {
    // Only the low two bits count: 7 gives 3 and so O_RDWR, while 1 and 0 both give O_RDONLY.
    if ((AccessMode & 3) == 3) {
        return O_RDWR;
    }
    if ((AccessMode & 3) == 2) {
        return O_WRONLY;
    }
    return O_RDONLY;
}

int LinuxFile::GetSystemShareMode(long_t ShareMode) {
    // Example: ShareMode 3 gives 0444|0222 = 0666, and 5 gives 0555. open(2) only uses this mode
    // when it creates the file.
    int mode = 0;
    if (ShareMode & 1) {
        mode |= 0444;
    }
    if (ShareMode & 2) {
        mode |= 0222;
    }
    if (ShareMode & 4) {
        mode |= 0111;
    }
    return mode;
}

// Returns 0 whatever is passed; the open paths never call it.
int LinuxFile::GetSystemExtentArgument(long_t) { return 0; }

int LinuxFile::GetSystemSeekMethod(long_t SeekMethod) {
    // Example: 1 maps to SEEK_CUR, while 0, 3 or -1 all fall to SEEK_SET.
    if (SeekMethod == 1) {
        return SEEK_CUR;
    }
    if (SeekMethod == 2) {
        return SEEK_END;
    }
    return SEEK_SET;
}

XXX_RESULT LinuxFile::OpenWith(const char_t* Path, int ExtraFlags, long_t AccessMode, long_t ShareMode,
                               XXX_RESULT Failure) {
    // A null path also clears m_File, so the object reports no descriptor after any failed open.
    if (Path == nullptr) {
        m_File = -1;
        return Failure;
    }
    // O_CLOEXEC keeps the descriptor out of programs started with exec. m_File is replaced
    // whatever it held before.
    int fd = ::open(Path, GetSystemAccessMode(AccessMode) | ExtraFlags | O_CLOEXEC,
                    static_cast<mode_t>(GetSystemShareMode(ShareMode)));
    m_File = fd;
    // On failure fd is -1, so storing it before the check leaves m_File at -1.
    return fd < 0 ? Failure : XXX_OK;
}

XXX_RESULT LinuxFile::Create(const char_t* Path, long_t AccessMode, long_t ShareMode, long_t) {
    // O_EXCL together with O_CREAT makes open(2) fail with EEXIST when the path already exists.
    return OpenWith(Path, O_CREAT | O_EXCL, AccessMode, ShareMode, XXX_E_FILE_CREATE);
}

XXX_RESULT LinuxFile::CreateA(const char_t* Path, long_t AccessMode, long_t ShareMode, long_t ExtentArgument) {
    return Create(Path, AccessMode, ShareMode, ExtentArgument);
}

XXX_RESULT LinuxFile::Open(const char_t* Path, long_t AccessMode, long_t ShareMode, long_t) {
    return OpenWith(Path, 0, AccessMode, ShareMode, XXX_E_FILE_OPEN);
}

XXX_RESULT LinuxFile::OpenA(const char_t* Path, long_t AccessMode, long_t ShareMode, long_t ExtentArgument) {
    return Open(Path, AccessMode, ShareMode, ExtentArgument);
}

XXX_RESULT LinuxFile::CreateW(const wchar_t* Path, long_t AccessMode, long_t ShareMode, long_t ExtentArgument) {
    // Converted on the stack. A conversion failure returns the same code as a failed create, so
    // callers cannot tell the two apart.
    char path[kWidePathBuffer];
    if (!ConvertWidePath(Path, path)) {
        return XXX_E_FILE_CREATE;
    }
    return Create(path, AccessMode, ShareMode, ExtentArgument);
}

XXX_RESULT LinuxFile::OpenW(const wchar_t* Path, long_t AccessMode, long_t ShareMode, long_t ExtentArgument) {
    char path[kWidePathBuffer];
    if (!ConvertWidePath(Path, path)) {
        return XXX_E_FILE_OPEN;
    }
    return Open(path, AccessMode, ShareMode, ExtentArgument);
}

XXX_RESULT LinuxFile::Close() {
    int fd = static_cast<int>(m_File);
    // Linux releases the descriptor even when close() reports an error.
    m_File = -1;
    return ::close(fd) == 0 ? XXX_OK : XXX_E_FILE_CLOSE;
}

XXX_RESULT LinuxFile::Read(uint8_t* Buffer, size_t Size, size_t* Transferred) {
    // A single read(2): fewer bytes than Size may come back, an interrupted call is reported as
    // XXX_E_FILE_READ, and *Transferred is left untouched on error.
    ssize_t n = ::read(static_cast<int>(m_File), Buffer, Size);
    if (n < 0) {
        return XXX_E_FILE_READ;
    }
    if (Transferred != nullptr) {
        *Transferred = static_cast<size_t>(n);
    }
    return XXX_OK;
}

XXX_RESULT LinuxFile::Write(const uint8_t* Buffer, size_t Size, size_t* Transferred) {
    // Callers that need all of Buffer written loop on *Transferred. On error *Transferred keeps
    // its old value.
    ssize_t n = ::write(static_cast<int>(m_File), Buffer, Size);
    if (n < 0) {
        return XXX_E_FILE_WRITE;
    }
    if (Transferred != nullptr) {
        *Transferred = static_cast<size_t>(n);
    }
    return XXX_OK;
}

XXX_RESULT LinuxFile::Seek(long_t SeekMethod, int64_t Offset) {
    // The new position from lseek(2) is discarded; only success or failure is returned.
    off_t r = ::lseek(static_cast<int>(m_File), static_cast<off_t>(Offset), GetSystemSeekMethod(SeekMethod));
    return r < 0 ? XXX_E_FILE_SEEK : XXX_OK;
}

uint64_t LinuxFile::Size() const {
    struct stat st {};
    // 0 is returned for an empty file and also when no descriptor is held or fstat fails, so
    // callers cannot use it to tell these apart.
    if (m_File < 0 || ::fstat(static_cast<int>(m_File), &st) != 0) {
        return 0;
    }
    return static_cast<uint64_t>(st.st_size);
}

// fsync(2) pushes written data and metadata to the storage device; any failure becomes XXX_E_FAIL.
XXX_RESULT LinuxFile::Flush() { return ::fsync(static_cast<int>(m_File)) == 0 ? XXX_OK : XXX_E_FAIL; }

XXX_RESULT LinuxFile::Truncate(uint64_t FileLength) {
    // ftruncate(2) cuts the file, or extends it with zero bytes when FileLength is larger; the
    // file position is not moved.
    return ::ftruncate(static_cast<int>(m_File), static_cast<off_t>(FileLength)) == 0 ? XXX_OK : XXX_E_FAIL;
}

XXX_RESULT LinuxFile::TruncateFile(const char_t* FileName, uint64_t FileLength) {
    if (FileName == nullptr) {
        return XXX_E_FAIL;
    }
    // Works by path, on a file that need not be open in this object.
    return ::truncate(FileName, static_cast<off_t>(FileLength)) == 0 ? XXX_OK : XXX_E_FAIL;
}

XXX_RESULT LinuxFile::TruncateFileA(const char_t* FileName, uint64_t FileLength) {
    return TruncateFile(FileName, FileLength);
}

XXX_RESULT LinuxFile::TruncateFileW(const wchar_t* FileName, uint64_t FileLength) {
    char path[kWidePathBuffer];
    if (!ConvertWidePath(FileName, path)) {
        return XXX_E_FAIL;
    }
    return TruncateFile(path, FileLength);
}

XXX_RESULT LinuxFile::DeleteFileA(const char_t* Path) {
    // An empty path is refused here. This also covers a wide path that converts to an empty string
    // in DeleteFileW.
    if (Path == nullptr || Path[0] == '\0') {
        return XXX_E_FAIL;
    }
    return ::unlink(Path) == 0 ? XXX_OK : XXX_E_FAIL;
}

XXX_RESULT LinuxFile::DeleteFileW(const wchar_t* Path) {
    char path[kWidePathBuffer];
    if (!ConvertWidePath(Path, path)) {
        return XXX_E_FAIL;
    }
    return DeleteFileA(path);
}
