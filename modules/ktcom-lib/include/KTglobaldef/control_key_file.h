#pragma once

// Writes a key file at `path` (replacing one there) whose ftok key no shared segment uses
// yet. ftok keeps only 16 bits of a file's inode, so two key files can share a key; this
// gives each instance on a machine (tests, a master and a slave) a control block of its
// own. False, with errno set, when no such file could be made.

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

inline bool WriteUnusedControlKeyFile(const std::string& path) {
    // Candidates whose key is taken stay until the end, so that the next candidate gets
    // another inode.
    std::vector<std::string> taken;
    bool done = false;
    int error = 0;
    for (int attempt = 0; attempt < 64 && !done; ++attempt) {
        const std::string candidate = path + ".candidate" + std::to_string(attempt);
        unlink(candidate.c_str());
        const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            error = errno;
            break;
        }
        static const char kText[] = "palk control block key\n";
        const bool written = write(fd, kText, sizeof(kText) - 1) == static_cast<ssize_t>(sizeof(kText) - 1);
        error = errno;
        close(fd);
        const key_t key = written ? ftok(candidate.c_str(), 1) : -1;
        if (key == -1) {
            if (!written) errno = error;
            error = errno;
            unlink(candidate.c_str());
            break;
        }
        if (shmget(key, 0, 0) == -1 && errno == ENOENT) {
            done = rename(candidate.c_str(), path.c_str()) == 0;
            error = errno;
            if (!done) unlink(candidate.c_str());
            break;
        }
        taken.push_back(candidate);
        error = EEXIST;
    }
    for (const std::string& t : taken) unlink(t.c_str());
    if (!done) errno = error;
    return done;
}
