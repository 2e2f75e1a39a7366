#pragma once

#include "osal/base_file.h"

// AccessMode bits: 1 read, 2 write (3 both; 0 reads).
// ShareMode bits: 1 -> 0444, 2 -> 0222, 4 -> 0111, added (mode of a created file,
// before the umask). ExtentArgument is ignored.
// SeekMethod: 1 from the current position, 2 from the end, anything else from the
// start.
class LinuxFile : public BaseFile {
public:
    LinuxFile();
    // Closes nothing: the owner closes the file first.
    ~LinuxFile() override;

    // Exclusive: an existing file is never reused or truncated (XXX_E_FILE_CREATE).
    XXX_RESULT Create(const char_t* Path, long_t AccessMode, long_t ShareMode, long_t ExtentArgument) override;
    XXX_RESULT Open(const char_t* Path, long_t AccessMode, long_t ShareMode, long_t ExtentArgument) override;
    XXX_RESULT CreateA(const char_t* Path, long_t AccessMode, long_t ShareMode, long_t ExtentArgument) override;
    XXX_RESULT OpenA(const char_t* Path, long_t AccessMode, long_t ShareMode, long_t ExtentArgument) override;
    XXX_RESULT CreateW(const wchar_t* Path, long_t AccessMode, long_t ShareMode, long_t ExtentArgument) override;
    XXX_RESULT OpenW(const wchar_t* Path, long_t AccessMode, long_t ShareMode, long_t ExtentArgument) override;
    // Closes the descriptor; the object then holds none (-1), so a second Close
    // fails with XXX_E_FILE_CLOSE instead of closing a reused descriptor number.
    XXX_RESULT Close() override;
    // One read(); *Transferred is the count (0 at end of file).
    XXX_RESULT Read(uint8_t* Buffer, size_t Size, size_t* Transferred) override;
    // One write(); a short write is success with the smaller count.
    XXX_RESULT Write(const uint8_t* Buffer, size_t Size, size_t* Transferred) override;
    XXX_RESULT Seek(long_t SeekMethod, int64_t Offset) override;
    uint64_t Size() const override;
    XXX_RESULT Flush() override;
    XXX_RESULT Truncate(uint64_t FileLength) override;

    XXX_RESULT TruncateFile(const char_t* FileName, uint64_t FileLength);
    XXX_RESULT TruncateFileA(const char_t* FileName, uint64_t FileLength);
    XXX_RESULT TruncateFileW(const wchar_t* FileName, uint64_t FileLength);
    // Removes the file with unlink(2); any failure gives XXX_E_FAIL.
    XXX_RESULT DeleteFileA(const char_t* Path);
    XXX_RESULT DeleteFileW(const wchar_t* Path);

    // The descriptor, -1 when none is held.
    long_t GetDescriptor() const { return m_File; }

    static int GetSystemAccessMode(long_t AccessMode);
    static int GetSystemShareMode(long_t ShareMode);
    static int GetSystemExtentArgument(long_t ExtentArgument);
    static int GetSystemSeekMethod(long_t SeekMethod);

private:
    XXX_RESULT OpenWith(const char_t* Path, int ExtraFlags, long_t AccessMode, long_t ShareMode,
                        XXX_RESULT Failure);

    long_t m_File;
};

typedef LinuxFile XXX_File;
