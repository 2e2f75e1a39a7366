// The two command-line programs end to end: a scenario written, ground truth turned into tracks,
// tracks scored, another seed's scene; bad arguments refused.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "temp_dir.h"

namespace fs = std::filesystem;
using scene_test::TempDir;

namespace {

// Exit status of the program, or -1.
int RunProgram(const std::vector<std::string>& args) {
  // argv points into the strings of args, which outlive the call. execv requires the trailing
  // null.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // execv does not search PATH, so args[0] must be a path to the program. If exec fails, the
    // child exits with 127, and the caller sees that as the status.
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  // A failed wait and a child ended by a signal both give -1 rather than a status.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(SceneCli, ScenarioTracksAndScore) {
  TempDir tmp("palk_scene_cli");
  const std::string out = tmp.path() + "/single";
  // --no-images writes the configuration and the ground truth but no frame images, which the
  // checks below confirm.
  ASSERT_EQ(RunProgram({PALK_SCENE_BIN, "scenario", "single", out, "--frames", "60", "--seed", "3",
                        "--noise", "0.5", "--no-images"}),
            0);
  EXPECT_TRUE(fs::exists(out + "/alg/kdu_1/axis.yml"));
  EXPECT_TRUE(fs::exists(out + "/truth.jsonl"));
  EXPECT_FALSE(fs::exists(out + "/frames/kdu_1/000000_disp.bmp"));
  // Tracks built straight from the ground truth must score perfectly: IDF1 and MOTA of 1, and no
  // identity switches.
  ASSERT_EQ(RunProgram({PALK_SCENE_BIN, "tracks", out + "/truth.jsonl", tmp.path() + "/t.jsonl"}), 0);
  ASSERT_EQ(RunProgram({PALK_SCORE_BIN, out + "/truth.jsonl", tmp.path() + "/t.jsonl", "--json",
                        tmp.path() + "/s.json"}),
            0);
  std::ifstream in(tmp.path() + "/s.json");
  Json::Value v;
  Json::CharReaderBuilder b;
  std::string err;
  ASSERT_TRUE(Json::parseFromStream(b, in, &v, &err)) << err;
  EXPECT_GT(v["head"]["gt"].asInt(), 10);
  EXPECT_DOUBLE_EQ(v["head"]["idf1"].asDouble(), 1.0);
  EXPECT_EQ(v["head"]["id_switches"].asInt(), 0);
  EXPECT_DOUBLE_EQ(v["head"]["mota"].asDouble(), 1.0);
  // Another seed, other people: the ground truth differs (every scenario and the same seed's
  // byte-for-byte repeat: scene_files_test).
  const std::string other = tmp.path() + "/single_seed4";
  ASSERT_EQ(RunProgram({PALK_SCENE_BIN, "scenario", "single", other, "--frames", "60", "--seed", "4", "--no-images"}),
            0);
  const std::string truth3 = FileText(out + "/truth.jsonl");
  const std::string truth4 = FileText(other + "/truth.jsonl");
  ASSERT_FALSE(truth4.empty());
  EXPECT_NE(truth3, truth4);
  EXPECT_NE(FileText(out + "/scenario.json"), FileText(other + "/scenario.json"));
}

TEST(SceneCli, BadArgumentsAreRefused) {
  TempDir tmp("palk_scene_cli");
  // Usage errors must exit with 2: no command, an unknown scenario, negative frames, three
  // sensors, a non-numeric gate. list must exit with 0, and scoring unreadable inputs with 1.
  EXPECT_EQ(RunProgram({PALK_SCENE_BIN}), 2);
  EXPECT_EQ(RunProgram({PALK_SCENE_BIN, "scenario", "nope", tmp.path() + "/x"}), 2);
  EXPECT_EQ(RunProgram({PALK_SCENE_BIN, "scenario", "single", tmp.path() + "/x", "--frames", "-3"}), 2);
  EXPECT_EQ(RunProgram({PALK_SCENE_BIN, "config", tmp.path() + "/c", "--sensors", "3"}), 2);
  EXPECT_EQ(RunProgram({PALK_SCENE_BIN, "list"}), 0);
  EXPECT_EQ(RunProgram({PALK_SCORE_BIN, tmp.path() + "/none.jsonl", tmp.path() + "/none.jsonl"}), 1);
  EXPECT_EQ(RunProgram({PALK_SCORE_BIN, "a", "b", "--gate", "abc"}), 2);
}
