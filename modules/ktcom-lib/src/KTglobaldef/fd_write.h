#pragma once
// The framework's one loop that writes a whole buffer to a descriptor.

#include <cstddef>

namespace TovraneSpace {

// Writes Length bytes to Fd, going on after short writes and EINTR; stops at the first
// error without a word (its callers write crash dumps and log files, and have no one to
// tell). Async-signal-safe: only write(2).
void WriteAllFd(int Fd, const void* Data, size_t Length);

}  // namespace TovraneSpace
