/*
 * Replaces a file in one step by writing the bytes to a uniquely named sibling file, checking its
 * length, syncing it, and renaming it over the target. The containing directory is synced
 * afterwards. Any failure before the rename removes the sibling and leaves the target untouched. A
 * process-wide hook, stored atomically and set through SetAtomicWriteBeforeRenameHook, is read
 * once per write and can cancel the write between the sync and the rename.
 */
#include "osal/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace palk {
namespace {

// The hook is shared by every thread. It is atomic so it can be swapped while writes are running;
// each write loads it once, after the temporary file is closed.
std::atomic<AtomicWriteHook> g_before_rename{nullptr};

void SetError(std::string* error, const std::string& what, int err) {
    if (error != nullptr) {
        *error = what + ": " + std::strerror(err);
    }
}

// "dir/name.ext" -> "dir/.name.tmpXXXXXX.ext" with a unique middle part.
std::string TempPathFor(const std::string& path) {
    // Splits off the folder and the last extension, so "data/cfg.json" gives roughly
    // "data/.cfg.tmp<pid>_<n>.json". A name whose only dot is its first character keeps its whole
    // name with no extension, so ".rc" becomes "..rc.tmp<pid>_<n>".
    size_t slash = path.rfind('/');
    std::string dir = (slash == std::string::npos) ? std::string() : path.substr(0, slash + 1);
    std::string name = (slash == std::string::npos) ? path : path.substr(slash + 1);
    std::string ext;
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) {
        ext = name.substr(dot);
        name = name.substr(0, dot);
    }
    // Pid plus a per-process counter keeps names distinct between threads and processes. A
    // leftover clash still fails cleanly, because the file is opened with O_EXCL.
    static std::atomic<unsigned> counter{0};
    return dir + "." + name + ".tmp" + std::to_string(getpid()) + "_" +
           std::to_string(counter.fetch_add(1)) + ext;
}

bool WriteAll(int fd, const char* p, size_t size) {
    size_t done = 0;
    while (done < size) {
        // Writes may be partial, so this loops until every byte is written. EINTR retries; a
        // zero-byte write is turned into EIO so the caller's errno is meaningful.
        ssize_t n = ::write(fd, p + done, size - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

void SetAtomicWriteBeforeRenameHook(AtomicWriteHook hook) { g_before_rename.store(hook); }

bool AtomicWriteFile(const std::string& path, const void* data, size_t size, std::string* error) {
    if (path.empty()) {
        SetError(error, "empty path", EINVAL);
        return false;
    }
    // The replacement keeps the existing file's permission bits, including setuid/setgid/sticky,
    // or 0644 for a new file (still reduced by the umask).
    mode_t mode = 0644;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    }
    const std::string tmp = TempPathFor(path);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        SetError(error, "cannot create " + tmp, errno);
        return false;
    }
    // Shared failure path: closes fd only while it is still open, removes the temporary file, and
    // records the error. Callers set fd to -1 once it is closed, so it is never closed twice.
    auto fail = [&](const std::string& what, int err) {
        if (fd >= 0) {
            ::close(fd);
        }
        ::unlink(tmp.c_str());
        SetError(error, what, err);
        return false;
    };
    if (!WriteAll(fd, static_cast<const char*>(data), size)) {
        return fail("cannot write " + tmp, errno);
    }
    struct stat written {};
    if (::fstat(fd, &written) != 0) {
        return fail("cannot stat " + tmp, errno);
    }
    // A second check after WriteAll: the size the file system reports must equal the requested
    // size, or the write is treated as failed with EIO.
    if (static_cast<size_t>(written.st_size) != size) {
        return fail("short write to " + tmp, EIO);
    }
    if (::fsync(fd) != 0) {
        return fail("cannot sync " + tmp, errno);
    }
    if (::close(fd) != 0) {
        // A failed close has still released the descriptor, so fd is cleared before fail runs to
        // keep it from closing it again.
        fd = -1;
        return fail("cannot close " + tmp, errno);
    }
    fd = -1;
    AtomicWriteHook hook = g_before_rename.load();
    if (hook != nullptr && !hook(tmp)) {
        return fail("write abandoned before rename", ECANCELED);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        return fail("cannot rename " + tmp + " to " + path, errno);
    }
    // Picks the folder to sync: "a/b" gives "a", "/x" gives "/", "x" gives ".". Errors from this
    // sync are ignored, because the rename has already taken effect and true is returned.
    size_t slash = path.rfind('/');
    std::string dir = (slash == std::string::npos) ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

}  // namespace palk
