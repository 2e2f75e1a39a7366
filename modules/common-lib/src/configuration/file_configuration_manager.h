#pragma once

#include "configuration/configuration_manager.h"
#include "osal/linux_file.h"

// The configuration store bound to a default file (only ever read) and a user file
// (the working copy). On the first start the user file is made as a byte-for-byte
// copy of the default file. The user file is always replaced whole (temporary file
// in the same folder, synced, renamed over it), so a crash or a full disk leaves
// either the old or the new contents.
class FileConfigurationManager : public ConfigurationManager {
public:
    FileConfigurationManager();
    // Closes the open file, if any.
    ~FileConfigurationManager() override;

    // Opens the user file for reading, or, when it does not exist, loads the default
    // file and writes its bytes as the new user file (XXX_E_FILE_CREATE when a user
    // file exists that cannot be opened). A file held from an earlier Open is
    // closed. Call Load next in every case.
    XXX_RESULT Open(const char_t* DefaultConfigurationFileName, const char_t* UserConfigurationFileName);
    // Reads the whole open file and parses it.
    XXX_RESULT Load() override;
    // Writes the tree to the user file, replacing its contents atomically; on
    // failure (XXX_E_FILE_WRITE) the old user file stays as it was.
    XXX_RESULT Save() override;
    // Forces the open file's data to storage.
    XXX_RESULT Flush() override;
    // Closes the open file and forgets it.
    XXX_RESULT Close() override;

    // The user file's path ("" before a successful Open).
    const char_t* GetUserFileName() const;

private:
    void_t CloseFile();

    SafePtr<LinuxFile, DefaultObjectDeleter> m_File;
    SafePtr<char, DefaultObjectsDeleter> m_FileName;
};
