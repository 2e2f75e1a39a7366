#pragma once

// The threads of this process by their names, sorted: tests compare the list before a
// start with the list after the stop to find a thread that was left running. A
// sanitizer's own thread starts with the first thread a process starts: one is started
// and joined before the first look, so that every list holds it.

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace palk {

inline std::vector<std::string> ThreadNames() {
    static const bool started = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)started;
    std::vector<std::string> names;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return names;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        if (!std::getline(comm, name)) continue;  // the thread ended meanwhile
        names.push_back(name);
    }
    closedir(tasks);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace palk
