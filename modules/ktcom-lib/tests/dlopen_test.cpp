// A library loaded with dlopen resolves the log streams and AppControl from this
// program (linked with the framework whole and its symbols exported).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <dlfcn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <fstream>
#include <memory>

#include "KTglobaldef/KTlog.h"
#include "KTglobaldef/control_key_file.h"
#include "test_util.h"

#ifndef PALK_DLOPEN_PLUGIN
#error "PALK_DLOPEN_PLUGIN must name the plugin library"
#endif

using namespace TovraneSpace;

namespace {

TEST(Dlopen, PluginLogsThroughTheProgram) {
    fwtest::ScopedLogRoot root;
    const std::string keyDir = fwtest::MakeTempDir("dlshm");
    const std::string keyFile = keyDir + "/key";
    ASSERT_TRUE(WriteUnusedControlKeyFile(keyFile)) << strerror(errno);
    fwtest::ScopedEnv env(kControlShmKeyFileEnv, keyFile.c_str());

    void* h = dlopen(PALK_DLOPEN_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    using Fn = int (*)(const char*);
    Fn fn = reinterpret_cast<Fn>(dlsym(h, "plugin_log"));
    ASSERT_NE(fn, nullptr) << dlerror();
    testing::internal::CaptureStdout();
    EXPECT_EQ(fn("hello"), 1);
    testing::internal::GetCapturedStdout();
    // The plugin used this program's AppControl instance, not a copy of its own.
    EXPECT_TRUE(AppControl::Instance().IsOK());
    fwtest::DrainLogs();
    const std::string run = fwtest::ReadFile(root.FilePath("run"));
    const std::string dbg = fwtest::ReadFile(root.FilePath("dbg"));
    EXPECT_TRUE(fwtest::Like(run, "@@@@@@@@@@@@@@.@@@ LogInfo plugin.cpp:*#plugin says hello\n")) << run;
    EXPECT_NE(dbg.find("#plugin debug 789\n"), std::string::npos) << dbg;
    dlclose(h);

    int id = shmget(ftok(keyFile.c_str(), 1), 0, 0);
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
    fwtest::RemoveTree(keyDir);
}

}  // namespace
