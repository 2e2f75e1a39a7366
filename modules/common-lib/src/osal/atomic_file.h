#pragma once

#include <cstddef>
#include <string>

namespace palk {

// Replaces `path` with `data` so that a reader (or the next start after a crash or
// a full disk) sees either the whole old file or the whole new one, never a part.
//
// The bytes go to a temporary file in the same folder (same extension, so tools that
// look at the name still recognise it), are checked for length, fsync'ed, and the
// temporary file is renamed over `path`; the folder is fsync'ed after the rename.
// On any failure the temporary file is removed, `path` is left as it was, false is
// returned and `error` (when given) says why.
bool AtomicWriteFile(const std::string& path, const void* data, size_t size,
                     std::string* error = nullptr);

inline bool AtomicWriteFile(const std::string& path, const std::string& text,
                            std::string* error = nullptr) {
    return AtomicWriteFile(path, text.data(), text.size(), error);
}

// Test seam: when set, called after the temporary file is complete and synced and
// before the rename. Returning false abandons the write as if the process had stopped
// there (the temporary file is removed, the old file stays).
using AtomicWriteHook = bool (*)(const std::string& tmp_path);
void SetAtomicWriteBeforeRenameHook(AtomicWriteHook hook);

}  // namespace palk
