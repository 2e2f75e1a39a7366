/*
 * Creates a fresh folder named sarn_algo_test_ plus a unique suffix under TMPDIR, or under /tmp
 * when TMPDIR is unset or empty, and removes it with all its contents when the object is
 * destroyed.
 */
#pragma once

// A private temporary folder per test, removed with its contents afterwards.

#include <cstdlib>
#include <filesystem>
#include <string>

class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/sarn_algo_test_XXXXXX";
        char* made = mkdtemp(&pattern[0]);
        if (made != nullptr) {
            m_path = made;
        }
    }
    ~TempDir() {
        if (!m_path.empty()) {
            std::error_code ec;
            // The error_code overload keeps a failed removal from throwing out of the destructor.
            std::filesystem::remove_all(m_path, ec);
        }
    }
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};
