/*
 * Backs the configuration manager with a file on disk. Open reads the user file. On first start it
 * instead loads the default file, writes that text out as a new user file and reopens it
 * read-write. Load reads the whole open file into the shared text buffer, then parses it through
 * the base Load. Save renders the tree through the base Save, replaces the file atomically and
 * reopens it. Flush and Close act on the held file object, which Close also releases.
 */
#include "configuration/file_configuration_manager.h"

#include <sys/stat.h>

#include <cstring>
#include <new>

#include "osal/atomic_file.h"

namespace {

// Access and share arguments handed to the file object's Open.
constexpr long_t kRead = 1;
constexpr long_t kWrite = 2;
constexpr long_t kReadWrite = 3;
constexpr long_t kShareRead = 1;
constexpr long_t kShareReadWrite = 3;

}  // namespace

FileConfigurationManager::FileConfigurationManager() = default;

FileConfigurationManager::~FileConfigurationManager() { CloseFile(); }

const char_t* FileConfigurationManager::GetUserFileName() const {
    return m_FileName.GetPtr() == nullptr ? "" : m_FileName.GetPtr();
}

// Only an open descriptor is closed, so repeated calls are harmless. The object itself is kept so
// that Save can reopen it.
void_t FileConfigurationManager::CloseFile() {
    if (m_File.GetPtr() != nullptr && m_File->GetDescriptor() >= 0) {
        m_File->Close();
    }
}

XXX_RESULT FileConfigurationManager::Open(const char_t* DefaultConfigurationFileName,
                                          const char_t* UserConfigurationFileName) {
    if (DefaultConfigurationFileName == nullptr || UserConfigurationFileName == nullptr) {
        return XXX_E_INVALID_ARGUMENT;
    }
    CloseFile();
    SafePtr<LinuxFile, DefaultObjectDeleter> file(new (std::nothrow) LinuxFile());
    if (file.GetPtr() == nullptr) {
        m_File = nullptr;
        return XXX_E_OUT_OF_MEMORY;
    }
    m_File = std::move(file);

    // When the user file opens, it is left open for reading and not parsed here: a later Load does
    // that.
    if (XXX_FAILED(m_File->Open(UserConfigurationFileName, kRead, kShareRead, 0))) {
        // First start: the user file is made from the default file.
        XXX_RESULT rc = m_File->Open(DefaultConfigurationFileName, kRead, kShareRead, 0);
        if (XXX_FAILED(rc)) {
            return rc;
        }
        rc = Load();
        m_File->Close();
        if (XXX_FAILED(rc)) {
            return rc;
        }
        // Never replace a user file that exists but cannot be read.
        struct stat st {};
        // Any existing entry at the path, a link included, means the open failed for another
        // reason.
        if (::lstat(UserConfigurationFileName, &st) == 0) {
            return XXX_E_FILE_CREATE;
        }
        // The buffer still holds the default file's text exactly as read by Load.
        if (!palk::AtomicWriteFile(UserConfigurationFileName, m_ConfigurationsBuffer.GetPtr(),
                                   m_ConfigurationsBufferLength)) {
            return XXX_E_FILE_CREATE;
        }
        rc = m_File->Open(UserConfigurationFileName, kReadWrite, kShareReadWrite, 0);
        if (XXX_FAILED(rc)) {
            return rc;
        }
        rc = m_File->Seek(0, 0);
        if (XXX_FAILED(rc)) {
            return rc;
        }
    }
    const size_t size = std::strlen(UserConfigurationFileName);
    SafePtr<char, DefaultObjectsDeleter> name(new (std::nothrow) char[size + 1]);
    if (name.GetPtr() == nullptr) {
        return XXX_E_OUT_OF_MEMORY;
    }
    std::memcpy(name.GetPtr(), UserConfigurationFileName, size + 1);
    // Set only at the end, so an earlier failure leaves the previous name in place.
    m_FileName = std::move(name);
    return XXX_OK;
}

XXX_RESULT FileConfigurationManager::Load() {
    if (m_File.GetPtr() == nullptr || m_File->GetDescriptor() < 0) {
        return XXX_E_NO_DATA;
    }
    const uint64_t size = m_File->Size();
    // The text needs size + 1 bytes and the length is kept as uint32_t.
    if (size >= UINT32_MAX) {
        return XXX_E_OUT_OF_MEMORY;
    }
    // The old text is dropped first, so after a failed allocation the buffer is empty.
    m_ConfigurationsBuffer = nullptr;
    m_ConfigurationsBufferLength = 0;
    SafePtr<unsigned char, DefaultObjectsDeleter> text(new (std::nothrow) unsigned char[size + 1]);
    if (text.GetPtr() == nullptr) {
        return XXX_E_OUT_OF_MEMORY;
    }
    size_t total = 0;
    while (total < size) {
        size_t n = 0;
        if (XXX_FAILED(m_File->Read(text.GetPtr() + total, static_cast<size_t>(size) - total, &n)) || n == 0) {
            break;
        }
        total += n;
    }
    // The terminator lets the text helpers search with strstr and strnlen. A short read returns
    // XXX_E_NO_DATA without parsing.
    text.GetPtr()[total] = 0;
    m_ConfigurationsBuffer = std::move(text);
    m_ConfigurationsBufferLength = static_cast<uint32_t>(size);
    if (total != size) {
        return XXX_E_NO_DATA;
    }
    return ConfigurationManager::Load();
}

XXX_RESULT FileConfigurationManager::Save() {
    // The base Save renders the text first. If that fails, nothing is written to disk.
    XXX_RESULT rc = ConfigurationManager::Save();
    if (XXX_FAILED(rc)) {
        return rc;
    }
    if (m_File.GetPtr() == nullptr || m_FileName.GetPtr() == nullptr) {
        return XXX_E_NO_DATA;
    }
    if (!palk::AtomicWriteFile(m_FileName.GetPtr(), m_ConfigurationsBuffer.GetPtr(), m_ConfigurationsBufferLength)) {
        return XXX_E_FILE_WRITE;
    }
    // The open descriptor still names the replaced file: hold the new one instead.
    CloseFile();
    return m_File->Open(m_FileName.GetPtr(), kWrite, kShareReadWrite, 0);
}

XXX_RESULT FileConfigurationManager::Flush() {
    if (m_File.GetPtr() == nullptr || m_File->GetDescriptor() < 0) {
        return XXX_E_NO_DATA;
    }
    return m_File->Flush();
}

XXX_RESULT FileConfigurationManager::Close() {
    if (m_File.GetPtr() == nullptr) {
        return XXX_E_NO_DATA;
    }
    CloseFile();
    // Afterwards Load, Flush and Save return XXX_E_NO_DATA until Open is called again.
    m_File = nullptr;
    return XXX_OK;
}
