#pragma once

// Helpers of the detection service's tests: a configuration store opened from
// palk-config text, and the messages of the run log.

#include <arpa/inet.h>
#include <fcntl.h>
#include <spawn.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "load_common_configuration.h"
#include "service_config_text.h"
#include "test_util.h"
#include "osal/free_port.h"

extern char** environ;

namespace servicetest {

using Edits = std::vector<std::pair<std::string, std::string>>;

// A store opened and loaded from `text` written as the default file in `dir` (the
// user file is made from it). Null when Open or Load fails.
inline ConfigurationManagerPtr StoreFromText(const std::string& dir, const std::string& text) {
    const std::string def = dir + "/default_palk_config.xml";
    const std::string user = dir + "/user_palk_config.xml";
    fwtest::RemoveTree(user);
    {
        FILE* f = fopen(def.c_str(), "wb");
        if (f == nullptr) return ConfigurationManagerPtr(nullptr);
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    ConfigurationManagerPtr store(new FileConfigurationManager());
    if (XXX_FAILED(store->Open(def.c_str(), user.c_str())) || XXX_FAILED(store->Load())) {
        return ConfigurationManagerPtr(nullptr);
    }
    return store;
}

// The message part (behind "#") of every line of a log file text, in order.
inline std::vector<std::string> Messages(const std::string& fileText) {
    std::vector<std::string> out;
    std::istringstream in(fileText);
    for (std::string line; std::getline(in, line);) {
        const size_t hash = line.find('#');
        if (hash != std::string::npos) out.push_back(line.substr(hash + 1));
    }
    return out;
}

// The lines of a text (a program's output) that begin with `prefix`.
inline std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
}

// The messages that begin with `prefix`.
inline std::vector<std::string> MessagesStartingWith(const std::string& fileText, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& m : Messages(fileText)) {
        if (m.compare(0, prefix.size(), prefix) == 0) out.push_back(m);
    }
    return out;
}

inline bool AnyContains(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& l : lines) {
        if (l.find(part) != std::string::npos) return true;
    }
    return false;
}

// A port of 127.0.0.1 that was free a moment ago (for TCP and UDP alike).
inline int FreeLoopbackPort(int /*type*/) { return palk::PickFreePorts(); }

// A UDP socket on 127.0.0.1 at a free port, standing in for the supervising daemon.
class UdpReceiver {
public:
    UdpReceiver() {
        m_Fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_Fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t len = sizeof(a);
        getsockname(m_Fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_Port = ntohs(a.sin_port);
    }
    ~UdpReceiver() { close(m_Fd); }
    UdpReceiver(const UdpReceiver&) = delete;
    UdpReceiver& operator=(const UdpReceiver&) = delete;
    uint32_t Port() const { return m_Port; }
    // The next datagram (empty when none arrives within 60 s).
    std::vector<uint8_t> Next() {
        pollfd p = {m_Fd, POLLIN, 0};
        if (poll(&p, 1, 60000) != 1) return {};
        std::vector<uint8_t> out(4096);
        const ssize_t n = recv(m_Fd, out.data(), out.size(), 0);
        out.resize(n < 0 ? 0 : static_cast<size_t>(n));
        return out;
    }

private:
    int m_Fd = -1;
    uint32_t m_Port = 0;
};

// A TCP listener on 127.0.0.1 at a given port (not valid when the port is taken).
class PortListener {
public:
    explicit PortListener(int port) {
        m_Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(m_Fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        m_Ok = bind(m_Fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && listen(m_Fd, 4) == 0;
    }
    ~PortListener() { close(m_Fd); }
    PortListener(const PortListener&) = delete;
    PortListener& operator=(const PortListener&) = delete;
    bool Ok() const { return m_Ok; }
    // The next connection (waits for it), or -1.
    int Accept() { return accept4(m_Fd, nullptr, nullptr, SOCK_CLOEXEC); }

private:
    int m_Fd = -1;
    bool m_Ok = false;
};

// A sensor module's two library ports: images at Port and control at Port + 2.
class KduPeer {
public:
    KduPeer() {
        for (int attempt = 0; attempt < 100; ++attempt) {
            Port = servicetest::FreeLoopbackPort(SOCK_STREAM);
            m_Image = std::make_unique<PortListener>(Port);
            m_Control = std::make_unique<PortListener>(Port + 2);
            if (m_Image->Ok() && m_Control->Ok()) return;
        }
        Port = 0;
    }
    int Port = 0;

private:
    std::unique_ptr<PortListener> m_Image, m_Control;
};

// A base p whose ports p .. p + 4 were free for TCP and UDP a moment ago.
inline int FreeBasePort() { return palk::PickFreePorts(5); }

// Starts args[0] (a bare name is looked up on PATH) with this process's environment,
// the entries of `env` replacing or adding variables, in the folder `cwd` (empty: this
// one), with standard output and error into the file `out`. The child's id, or -1.
inline pid_t SpawnProgram(std::vector<std::string> args, const std::map<std::string, std::string>& env,
                          const std::string& cwd, const std::string& out) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (env.count(entry.substr(0, entry.find('='))) == 0) entries.push_back(entry);
    }
    for (const auto& kv : env) entries.push_back(kv.first + "=" + kv.second);
    std::vector<char*> envp;
    for (std::string& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

// The child's waitpid status once it has ended within Seconds; otherwise it is killed
// (SIGKILL, reaped) and the result is -1.
inline int ReapWithin(pid_t Pid, int Seconds) {
    if (Pid <= 0) return -1;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
    int status = -1;
    for (;;) {
        const pid_t got = waitpid(Pid, &status, WNOHANG);
        if (got == Pid) return status;
        if (got < 0) return -1;
        if (std::chrono::steady_clock::now() >= limit) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(Pid, SIGKILL);
    waitpid(Pid, nullptr, 0);
    return -1;
}

// Runs a program to its end with its output into `out`: its waitpid status, or -1 when it
// could not run or did not end within Seconds (it is killed then, and `out` says so).
inline int RunProgram(const std::vector<std::string>& args, const std::string& out, int Seconds) {
    const int status = ReapWithin(SpawnProgram(args, {}, "", out), Seconds);
    if (status == -1) {
        const int fd = open(out.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            const std::string note = "\n(not ended within " + std::to_string(Seconds) + " s)\n";
            (void)!write(fd, note.data(), note.size());
            close(fd);
        }
    }
    return status;
}

}  // namespace servicetest
