// palk-install-tree: writes install trees in which palk runs against a palk-scene scene.
// See install_tree.h and README.md.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "install_tree.h"

namespace {

// Usage text goes to stderr through Usage on any argument error and to stdout for -h/--help; the
// values in parentheses describe the defaults, and --mode and --sensor apply to a single tree
// only.
const char kUsage[] =
    "usage: palk-install-tree --scene DIR --out DIR [options]\n"
    "  --two-boards           DIR/master (mode 1, sensor 1) and DIR/slave (mode 2, sensor 2)\n"
    "  --mode 0|1|2           work mode of a single tree (0)\n"
    "  --sensor 1|2           the scene's sensor of a single tree (1)\n"
    "  --slave-port P         master: the slave's port; slave: its own (a free one)\n"
    "  --palk PATH            the program to copy (palk beside this tool)\n"
    "  --script PATH          the fetch stand-in (pull_kdu_config.sh beside this tool)\n"
    "  --pull-variant V       copy (default), fail (exit 1) or nothing (copies nothing)\n"
    "  --record               enable the data recorder\n"
    "  --test-mode            control_center/test_mode 1 (no fetch)\n"
    "  --set PATH=VALUE, --drop PATH, --type PATH=TYPE   palk-config edits, applied last\n";

// Prints the reason, when one is given, before the usage text, and returns 2 so that main can
// `return Usage(...)`; argument errors thus exit with 2, distinct from the 1 used when writing a
// tree fails.
int Usage(const std::string& why) {
    if (!why.empty()) std::fprintf(stderr, "palk-install-tree: %s\n", why.c_str());
    std::fputs(kUsage, stderr);
    return 2;
}

// Reads the /proc/self/exe link to find the running program's directory; when the link cannot be
// read it returns ".", so the default paths become "./palk" and "./pull_kdu_config.sh", relative
// to the working directory.
std::string OwnFolder() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : self.parent_path().string();
}

// One line per tree on stdout, with the root, mode, sensor, every port the tree was given and the
// RTSP URL.
void Print(const installtree::Tree& t) {
    std::printf("%s: mode %d, sensor %d, image port %d, sensor stream port %d, report port %d, slave port %d, "
                "heartbeat port %d, confirm port %d, %s\n",
                t.Root.c_str(), t.Mode, t.Sensor, t.Port.KduBtm, t.Port.KduStip, t.Port.Report, t.Port.Slave,
                t.Port.Heartbeat, t.Port.Confirm, t.RtspUrl.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    installtree::TreeOptions o;
    // Defaults set before parsing, so a later --palk or --script simply overwrites them.
    o.Palk = OwnFolder() + "/palk";
    o.Script = OwnFolder() + "/pull_kdu_config.sh";
    bool twoBoards = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // Valueless flags; `|=` makes repeating one harmless, and nothing ever clears them.
        if (a == "--two-boards" || a == "--record" || a == "--test-mode") {
            twoBoards |= a == "--two-boards";
            o.Record |= a == "--record";
            o.TestMode |= a == "--test-mode";
            continue;
        }
        // Every other option takes the next argument as its value, checked before the option's
        // name, so a lone trailing "--bogus" reports "missing value of --bogus" rather than
        // "unknown option".
        if (i + 1 >= argc) return Usage("missing value of " + a);
        const std::string v = argv[++i];
        if (a == "--scene") {
            o.Scene = v;
        } else if (a == "--out") {
            o.Root = v;
        } else if (a == "--palk") {
            o.Palk = v;
        } else if (a == "--script") {
            o.Script = v;
        } else if (a == "--pull-variant") {
            o.PullVariant = v;
        } else if (a == "--set" || a == "--drop" || a == "--type") {
            // Edits are kept in command-line order as (option, value) pairs.
            o.Edits.emplace_back(a, v);
        } else if (a == "--mode" || a == "--sensor" || a == "--slave-port") {
            char* end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            // The end-pointer check rejects empty text and trailing characters ("1x"); the range
            // 0..65535 fits a port, so a value such as --mode 7 is not rejected here.
            if (v.empty() || *end != '\0' || n < 0 || n > 65535) return Usage("bad value of " + a + ": " + v);
            (a == "--mode" ? o.Mode : a == "--sensor" ? o.Sensor : o.SlavePort) = static_cast<int>(n);
        } else {
            return Usage("unknown option " + a);
        }
    }
    // Checked only after the loop, so options may come in any order.
    if (o.Scene.empty() || o.Root.empty()) return Usage("--scene and --out are required");
    std::string error;
    if (twoBoards) {
        installtree::Tree master, slave;
        if (!installtree::WriteTwoBoards(o, &master, &slave, &error)) {
            std::fprintf(stderr, "palk-install-tree: %s\n", error.c_str());
            return 1;
        }
        Print(master);
        Print(slave);
        return 0;
    }
    installtree::Tree tree;
    if (!installtree::WriteTree(o, &tree, &error)) {
        std::fprintf(stderr, "palk-install-tree: %s\n", error.c_str());
        return 1;
    }
    Print(tree);
    return 0;
}
