// palk-install-tree and the fetch script's stand-in: what a master and slave pair of trees
// hold, read the way palk reads it (its configuration store and loader, the model
// directory's MD5), their ports apart; the stand-in run through the command runner with a
// hostile address, and its variants.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <json/json.h>

#include "install_tree.h"
#include "load_common_configuration.h"
#include "osal/command_runner.h"
#include "osal/file_md5.h"
#include "scene.h"
#include "test_util.h"

namespace fs = std::filesystem;

namespace {

const char* const kModuleFiles[] = {"parameters.xml", "axis.yml", "axis_forward.yml"};

std::string Read(const fs::path& p) { return fwtest::ReadFile(p.string()); }

// A parse failure is a non-fatal expectation carrying the path and parser errors; the value parsed
// so far is still returned, so later checks on it fail as well instead of stopping the test.
Json::Value ReadJson(const fs::path& p) {
    Json::Value v;
    std::ifstream in(p);
    Json::CharReaderBuilder b;
    std::string errs;
    EXPECT_TRUE(Json::parseFromStream(b, in, &v, &errs)) << p << ": " << errs;
    return v;
}

bool Executable(const fs::path& p) { return access(p.c_str(), X_OK) == 0; }

class InstallTreeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_Dir = fwtest::MakeTempDir("installtree");
        palk::scene::Scenario sc;
        std::string error;
        ASSERT_TRUE(palk::scene::MakeScenario("two_sensors", 2, 1, &sc, &error)) << error;
        palk::scene::WriteOptions opt;
        opt.images = false;
        ASSERT_TRUE(palk::scene::WriteScenario(sc, s_Dir + "/scene", opt, &error)) << error;
        // A stand-in for the program: any file; the tree copies it.
        std::ofstream(s_Dir + "/palk") << "#!/bin/sh\nexit 0\n";
        chmod((s_Dir + "/palk").c_str(), 0755);
    }
    static void TearDownTestSuite() { fwtest::RemoveTree(s_Dir); }

    installtree::TreeOptions Options(const std::string& root) const {
        installtree::TreeOptions o;
        o.Root = s_Dir + "/" + root;
        o.Scene = s_Dir + "/scene";
        o.Palk = s_Dir + "/palk";
        o.Script = PULL_KDU_CONFIG_SCRIPT;
        return o;
    }

    // The tree's service configuration as palk reads it.
    static CommonConfigurationGroup Loaded(const installtree::Tree& t) {
        // Opens config/default_palk_config.xml with the user file at the tree root, loads both and
        // runs palk's own loader; each step is a non-fatal expectation and Close always runs, so a
        // failed step yields a partly filled group and further failing checks.
        CommonConfigurationGroup group;
        const std::string config = t.Root + "/config/";
        ConfigurationManagerPtr store(new FileConfigurationManager());
        EXPECT_EQ(XXX_OK, store->Open((config + "default_palk_config.xml").c_str(),
                                      (t.Root + "/user_palk_config.xml").c_str()));
        EXPECT_EQ(XXX_OK, store->Load());
        EXPECT_EQ(XXX_OK, LoadCommonConfiguration(store, group));
        store->Close();
        return group;
    }

    static std::string s_Dir;
};

std::string InstallTreeTest::s_Dir;

TEST_F(InstallTreeTest, MasterAndSlaveTreesHoldWhatPalkReadsOnPortsOfTheirOwn) {
    installtree::Tree master, slave;
    std::string error;
    ASSERT_TRUE(installtree::WriteTwoBoards(Options("pair"), &master, &slave, &error)) << error;

    // `ports` gathers every port of both trees, while `portCount` counts how many were added; the
    // set is only as large as the count if no port repeats.
    std::set<int> ports;
    size_t portCount = 0;
    for (const installtree::Tree* t : {&master, &slave}) {
        SCOPED_TRACE(t->Root);
        const fs::path root = t->Root;
        // bin/: a copy of the program, not a link, and the stand-in, both executable.
        EXPECT_FALSE(fs::is_symlink(root / "bin/palk"));
        EXPECT_EQ(Read(s_Dir + "/palk"), Read(root / "bin/palk"));
        EXPECT_TRUE(Executable(root / "bin/palk"));
        EXPECT_EQ(Read(PULL_KDU_CONFIG_SCRIPT), Read(root / "bin/pull_kdu_config.sh"));
        EXPECT_TRUE(Executable(root / "bin/pull_kdu_config.sh"));

        // config/: the framework's keys, the live-video mounts, the model with its MD5.
        const Json::Value system = ReadJson(root / "config/system.json");
        EXPECT_EQ((root / "log").string(), system["logconfig"]["path"].asString());
        // These keys need only be integers; their values are not checked.
        for (const char* key : {"MaxNum", "runsize", "dbgsize", "statsize"}) {
            EXPECT_TRUE(system["logconfig"][key].isInt()) << key;
        }
        for (const char* key : {"DelayRate", "printsec"}) EXPECT_TRUE(system["Counter"][key].isInt()) << key;
        const Json::Value rtsp = ReadJson(root / "config/rtsp_server.json");
        EXPECT_EQ(t->Port.Rtsp, rtsp["port"].asInt());
        EXPECT_EQ("/live/0", rtsp["channels"][0]["mount"].asString());
        EXPECT_EQ("rtsp://127.0.0.1:" + std::to_string(t->Port.Rtsp) + "/live/0", t->RtspUrl);
        const Json::Value model = ReadJson(root / "config/model_config/config.json");
        std::string md5;
        // The MD5 of the model.bin actually on disk must equal the "model_md5" stored in
        // config.json.
        ASSERT_TRUE(palk::FileMd5Hex((root / "config/model_config/model.bin").string(), &md5));
        EXPECT_EQ(md5, model["config"]["model_md5"].asString());

        // track_param/: the scene's algorithm file and the board's sensor directory as kdu_1.
        const fs::path scene = s_Dir + "/scene";
        // For example Sensor 2 gives "kdu_2": every file of the scene's alg/kdu_2 must appear
        // under the tree's track_param/kdu_1, since each tree holds one sensor (KduNumber 1
        // below).
        const std::string sensor = "kdu_" + std::to_string(t->Sensor);
        EXPECT_EQ(Read(scene / "alg/alg_config.json"), Read(root / "config/track_param/alg_config.json"));
        for (const auto& entry : fs::directory_iterator(scene / "alg" / sensor)) {
            EXPECT_EQ(Read(entry.path()), Read(root / "config/track_param/kdu_1" / entry.path().filename()))
                << entry.path();
        }

        // The environment: a data root, key file and fetch source of the tree's own.
        EXPECT_EQ("1", t->Environment.at("KTNotDeamon"));
        EXPECT_EQ((root / "data").string(), t->Environment.at("PALK_DATA_ROOT"));
        EXPECT_TRUE(fs::is_directory(root / "data"));
        EXPECT_EQ((root / "shm.key").string(), t->Environment.at("PALK_SHM_KEY_FILE"));
        EXPECT_TRUE(fs::is_regular_file(root / "shm.key"));
        EXPECT_EQ((scene / "sensor_module" / sensor).string(), t->Environment.at("PALK_KDU_CONFIG_SOURCE"));
        const std::string env = Read(root / "palk.env");
        // Only the key-file line of palk.env is checked, with its value in single quotes.
        EXPECT_NE(std::string::npos, env.find("export PALK_SHM_KEY_FILE='" + (root / "shm.key").string() + "'"));
        const Json::Value info = ReadJson(root / "tree.json");
        EXPECT_EQ(t->Port.KduBtm, info["ports"]["kdu_btm"].asInt());
        std::string simArgs;
        // Each argument is joined with a trailing space, so the expected string ends with a space
        // too.
        for (const Json::Value& a : info["sensor_sim_args"]) simArgs += a.asString() + " ";
        EXPECT_EQ("--scene " + scene.string() + " --sensor " + std::to_string(t->Sensor) + " --port " +
                      std::to_string(t->Port.KduBtm) + " --stip-port " + std::to_string(t->Port.KduStip) +
                      " --confirm-port " + std::to_string(t->Port.Confirm) + " ",
                  simArgs);

        // The service configuration, through palk's own store and loader.
        const CommonConfigurationGroup c = Loaded(*t);
        EXPECT_EQ(t->Mode, c.WorkMode);
        EXPECT_EQ(1, c.KduNumber);
        EXPECT_STREQ("127.0.0.1", c.KduIP[0]);
        EXPECT_EQ(t->Port.KduStip, c.KduSTIPPort[0]);
        EXPECT_EQ(t->Port.KduBtm, c.KduBTMPort[0]);
        EXPECT_EQ(t->Port.LocalStip, c.LocalSTIPPort);
        EXPECT_EQ(t->Port.Report, c.PalkBSTMPort);
        // Both trees carry the slave's own port: the master to reach its slave, the slave to
        // listen on.
        EXPECT_EQ(slave.Port.Slave, c.SlavePort);
        EXPECT_EQ(t == &master, c.SlaveConnected);  // the master of a pair expects its slave
        EXPECT_FALSE(c.TestMode);
        EXPECT_FALSE(c.EnableDataCollect);

        // Per tree: 5 ports from LocalStip, 4 from KduStip and 5 single ports, 14 in all, matching
        // `portCount += 14`.
        for (int p = t->Port.LocalStip; p < t->Port.LocalStip + 5; ++p) ports.insert(p);
        // The sensor simulator's role binds all four of its ports (discovery on + 3, UDP).
        for (int p = t->Port.KduStip; p < t->Port.KduStip + 4; ++p) ports.insert(p);
        for (int p : {t->Port.KduBtm, t->Port.Report, t->Port.Heartbeat, t->Port.Rtsp, t->Port.Confirm}) {
            ports.insert(p);
        }
        portCount += 14;
    }
    EXPECT_EQ(1, master.Mode);
    EXPECT_EQ(1, master.Sensor);
    EXPECT_EQ(2, slave.Mode);
    EXPECT_EQ(2, slave.Sensor);
    EXPECT_NE(master.Environment.at("PALK_SHM_KEY_FILE"), slave.Environment.at("PALK_SHM_KEY_FILE"));
    ports.insert(slave.Port.Slave);
    // Two trees give 28 ports, plus the slave port added once: 29; the set reaches 29 only if all
    // are distinct.
    EXPECT_EQ(portCount + 1, ports.size());  // no port serves two purposes
}

TEST_F(InstallTreeTest, OptionsReachTheServiceConfigurationAndARootIsNeverWrittenTwice) {
    installtree::TreeOptions o = Options("single");
    o.Record = true;
    o.TestMode = true;
    o.PullVariant = "fail";
    // A value holding a shell separator; it must reach KduIP[0] verbatim, unchanged by the edit
    // path.
    o.Edits = {{"--set", "stream_center/kdu_config_1/kdu_ip=127.0.0.1;touch pwned"}};
    installtree::Tree t;
    std::string error;
    ASSERT_TRUE(installtree::WriteTree(o, &t, &error)) << error;
    const CommonConfigurationGroup c = Loaded(t);
    // No --mode given, so the single tree keeps work mode 0.
    EXPECT_EQ(0, c.WorkMode);
    EXPECT_TRUE(c.TestMode);
    EXPECT_TRUE(c.EnableDataCollect);
    EXPECT_EQ(t.Root + "/data/rec/palk.dat", std::string(c.DataCollecterFileRootName));
    EXPECT_STREQ("127.0.0.1;touch pwned", c.KduIP[0]);
    EXPECT_EQ("fail", t.Environment.at("PALK_KDU_CONFIG_MODE"));

    installtree::Tree again;
    // Writing the same root twice fails, and the error names the reason.
    EXPECT_FALSE(installtree::WriteTree(o, &again, &error));
    EXPECT_NE(std::string::npos, error.find("holds a tree already"));
    o.Root = s_Dir + "/other";
    // A fresh root still fails when the variant is none of copy, fail or nothing.
    o.PullVariant = "sometimes";
    EXPECT_FALSE(installtree::WriteTree(o, &again, &error));
}

TEST_F(InstallTreeTest, FetchStandInCopiesRecordsItsArgumentsAndHasVariants) {
    struct Row {
        const char* mode;
        int exitCode;
        bool copies;
    };
    // Per variant: the expected exit code and whether the module files get copied.
    const Row rows[] = {{"copy", 0, true}, {"fail", 1, false}, {"nothing", 0, false}};
    const std::string source = s_Dir + "/scene/sensor_module/kdu_2";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        const std::string work = fwtest::MakeTempDir("pullkdu");
        // The space in the target checks that the path arrives as a single argument.
        const std::string target = work + "/kdu 1";
        fs::create_directories(target);
        fwtest::ScopedEnv src("PALK_KDU_CONFIG_SOURCE", source.c_str());
        fwtest::ScopedEnv mode("PALK_KDU_CONFIG_MODE", row.mode);
        fwtest::ScopedEnv args("PALK_KDU_CONFIG_ARGS", (work + "/args").c_str());
        const std::string cwd = fs::current_path().string();
        // Running inside `work` means any file a shell would create from the address's "touch"
        // lands where the `pwned` check looks.
        fs::current_path(work);
        const palk::CommandResult r = palk::RunCommand({PULL_KDU_CONFIG_SCRIPT, "127.0.0.1;touch pwned", target});
        // The working directory is restored before `work` is removed at the end of the row.
        fs::current_path(cwd);
        EXPECT_EQ(row.exitCode, r.exit_code);
        // A normal exit with code n has wait status n << 8; for example fail gives 1, so 256.
        EXPECT_EQ(row.exitCode << 8, r.wait_status);
        // The address arrives as one argument and is never run.
        EXPECT_EQ("2\n127.0.0.1;touch pwned\n" + target + "\n", fwtest::ReadFile(work + "/args"));
        EXPECT_FALSE(fs::exists(work + "/pwned"));
        for (const char* name : kModuleFiles) {
            EXPECT_EQ(row.copies, fs::exists(target + "/" + name)) << name;
            if (row.copies) {
                EXPECT_EQ(Read(source + "/" + name), Read(target + "/" + name)) << name;
            }
        }
        fwtest::RemoveTree(work);
    }
}

}  // namespace
