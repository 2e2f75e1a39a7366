/*
 * Builds install trees on disk. WriteTreeReserving checks the options and sources, makes bin,
 * config, data and log under the root, and takes every port from a PortReservation. It then copies
 * the program and script and writes system.json, the XML service configuration, the pipeline
 * files, the key file, palk.env and tree.json in that order. It stops with false and *Error at the
 * first failure and leaves whatever was already written in place. WriteTree gives each tree its
 * own reservation, while WriteTwoBoards shares one across the slave and then the master, so the
 * two trees get different ports.
 */
#include "install_tree.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <json/json.h>

#include "KTglobaldef/control_key_file.h"
#include "model_writer.h"
#include "osal/free_port.h"
#include "service_config_text.h"

namespace installtree {

namespace fs = std::filesystem;

PortReservation::~PortReservation() {
    // Closing the descriptors releases every port this reservation held, so the tree's programs
    // can bind them only after the object is destroyed.
    for (int fd : m_Fds) close(fd);
}

// Each attempt takes a random start and needs every port from first to first + count - 1 to bind
// as both TCP and UDP; e.g. count 4 from 40000 needs 40000..40003. Sockets bound during a failed
// attempt stay in m_Fds, so those ports also stay held until destruction.
int PortReservation::Block(int count) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        // Below the ephemeral range, so that no outgoing connection takes a port before
        // the tree's programs bind it.
        const int first = palk::RandomPortBelowEphemeral(count);
        // A non-positive start from the helper ends the search at once with 0, without using the
        // remaining attempts.
        if (first <= 0) return 0;
        // Comparing with the requested port turns the -1 of a failed bind or socket call into a
        // rejected attempt.
        bool ok = Hold(first, SOCK_STREAM) == first && Hold(first, SOCK_DGRAM) == first;
        // The `ok &&` condition stops the attempt at the first port that cannot be held.
        for (int i = 1; ok && i < count; ++i) {
            ok = Hold(first + i, SOCK_STREAM) == first + i && Hold(first + i, SOCK_DGRAM) == first + i;
        }
        if (ok) return first;
    }
    // After 200 failed attempts the result is 0, and WriteTreeReserving turns any non-positive
    // port into "no free ports".
    return 0;
}

int PortReservation::Hold(int port, int type) {
    // SOCK_CLOEXEC keeps the held sockets out of programs started through exec, which would
    // otherwise keep the ports bound after the reservation closes.
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    // Binding INADDR_ANY holds the port on every local address, not only on loopback.
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof(a);
    // getsockname reads back the port that was actually bound, which is the kernel's choice when
    // `port` is 0.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    // Only successfully bound sockets are kept, and they stay open until the destructor runs.
    m_Fds.push_back(fd);
    return ntohs(a.sin_port);
}

namespace {

bool Fail(std::string* error, const std::string& text) {
    // A null pointer is allowed and simply drops the text, so callers can always write `return
    // Fail(...)`.
    if (error != nullptr) *error = text;
    return false;
}

bool WriteText(const std::string& path, const std::string& text, std::string* error) {
    // trunc replaces an existing file, and binary writes the newlines exactly as given.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    // The stream state checked after close() covers failures to open, to write and to close alike.
    return out ? true : Fail(error, "cannot write " + path);
}

std::string JsonText(const Json::Value& v) {
    Json::StreamWriterBuilder b;
    b["indentation"] = "  ";
    return Json::writeString(b, v) + "\n";
}

// One shell word in single quotes.
std::string Quoted(const std::string& text) {
    std::string q = "'";
    // Each single quote becomes '\'' (close the quote, add an escaped quote, reopen), so it's
    // becomes 'it'\''s'.
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

bool Copy(const fs::path& from, const fs::path& to, fs::copy_options how, std::string* error) {
    std::error_code ec;
    fs::copy(from, to, how, ec);
    // The error_code overload reports a failed copy through *error instead of throwing.
    return ec ? Fail(error, "cannot copy " + from.string() + " to " + to.string() + ": " + ec.message()) : true;
}

// Writes one tree with ports taken from `ports`, which trees written together share.
bool WriteTreeReserving(const TreeOptions& Options, PortReservation& ports, Tree* Out, std::string* Error) {
    // All options are checked before anything is made on disk, so a bad option leaves no folders
    // behind.
    if (Options.Mode < 0 || Options.Mode > 2) return Fail(Error, "work mode is 0, 1 or 2");
    if (Options.Sensor < 1 || Options.Sensor > 2) return Fail(Error, "sensor is 1 or 2");
    if (Options.PullVariant != "copy" && Options.PullVariant != "fail" && Options.PullVariant != "nothing") {
        return Fail(Error, "the fetch variant is copy, fail or nothing");
    }
    const fs::path root = fs::absolute(Options.Root);
    const fs::path scene = fs::absolute(Options.Scene);
    const fs::path sensorDir = scene / "alg" / ("kdu_" + std::to_string(Options.Sensor));
    const fs::path moduleDir = scene / "sensor_module" / ("kdu_" + std::to_string(Options.Sensor));
    for (const fs::path& p : {scene / "alg" / "alg_config.json", sensorDir, moduleDir, fs::path(Options.Palk),
                              fs::path(Options.Script)}) {
        if (!fs::exists(p)) return Fail(Error, "missing " + p.string());
    }
    // Only an existing config/ counts as a tree; other content already in the root is allowed.
    if (fs::exists(root / "config")) return Fail(Error, root.string() + " holds a tree already");

    std::error_code ec;
    for (const char* d : {"bin", "config", "data", "log"}) {
        fs::create_directories(root / d, ec);
        if (ec) return Fail(Error, "cannot make " + (root / d).string() + ": " + ec.message());
    }

    Tree tree;
    tree.Root = root.string();
    tree.Mode = Options.Mode;
    tree.Sensor = Options.Sensor;
    {
        // Two consecutive blocks (5 and 4) come first, then single ports. A SlavePort given in the
        // options is used as it is and is not reserved.
        tree.Port.LocalStip = ports.Block(5);
        tree.Port.KduStip = ports.Block(4);
        tree.Port.KduBtm = ports.One();
        tree.Port.Report = ports.One();
        tree.Port.Slave = Options.SlavePort != 0 ? Options.SlavePort : ports.One();
        tree.Port.Heartbeat = ports.One();
        tree.Port.Rtsp = ports.One();
        tree.Port.Confirm = ports.One();
        for (int p : {tree.Port.LocalStip, tree.Port.KduStip, tree.Port.KduBtm, tree.Port.Report, tree.Port.Slave,
                      tree.Port.Heartbeat, tree.Port.Rtsp, tree.Port.Confirm}) {
            // A zero from the reservation fails the whole tree, even though the folders already
            // exist by this point.
            if (p <= 0) return Fail(Error, "no free ports");
        }
    }

    // bin/: copies, executable as their sources are.
    if (!Copy(Options.Palk, root / "bin" / "palk", fs::copy_options::overwrite_existing, Error) ||
        !Copy(Options.Script, root / "bin" / "pull_kdu_config.sh", fs::copy_options::overwrite_existing, Error)) {
        return false;
    }

    // config/
    Json::Value systemJson(Json::objectValue);
    // The log path is absolute, so the program logs into this tree wherever it is started from.
    systemJson["logconfig"]["path"] = (root / "log").string();
    systemJson["logconfig"]["MaxNum"] = 5;
    systemJson["logconfig"]["runsize"] = 20971520;
    systemJson["logconfig"]["dbgsize"] = 209715200;
    systemJson["logconfig"]["statsize"] = 20971520;
    systemJson["Counter"]["DelayRate"] = 2;
    systemJson["Counter"]["printsec"] = 60;
    if (!WriteText((root / "config" / "system.json").string(), JsonText(systemJson), Error)) return false;

    // The URL names channel 0's mount, which WritePipelineFiles writes below on the same port.
    tree.RtspUrl = "rtsp://127.0.0.1:" + std::to_string(tree.Port.Rtsp) + "/live/0";

    const std::string kdu = "stream_center/kdu_config_1/";
    std::vector<std::pair<std::string, std::string>> edits = {
        {"--set", "common_config/daemon_listen_socket_port=" + std::to_string(tree.Port.Heartbeat)},
        {"--set", "control_center/test_mode=" + std::string(Options.TestMode ? "1" : "0")},
        {"--set", "stream_center/local_network_config/local_ip=127.0.0.1"},
        {"--set", "stream_center/local_network_config/local_stip_port=" + std::to_string(tree.Port.LocalStip)},
        {"--set", "stream_center/kdu_number=1"},
        {"--set", kdu + "kdu_ip=127.0.0.1"},
        {"--set", kdu + "kdu_stip_port=" + std::to_string(tree.Port.KduStip)},
        {"--set", kdu + "kdu_btm_port=" + std::to_string(tree.Port.KduBtm)},
        {"--set", "stream_center/palk_bstm_port=" + std::to_string(tree.Port.Report)},
        {"--set", "stream_center/work_mode=" + std::to_string(Options.Mode)},
        {"--set", "stream_center/master_slave_config/slave_ip=" + Options.SlaveAddress},
        {"--set", "stream_center/master_slave_config/slave_port=" + std::to_string(tree.Port.Slave)},
        {"--set", "stream_center/data_collecter/enable_data_collect=" + std::string(Options.Record ? "1" : "0")},
        {"--set", "stream_center/data_collecter/file_root_name=" + (root / "data" / "rec" / "palk.dat").string()},
    };
    // The caller's edits are applied after the tree's own settings, in the caller's order.
    edits.insert(edits.end(), Options.Edits.begin(), Options.Edits.end());
    std::vector<service_config::Record> records = service_config::DefaultRecords();
    for (const auto& edit : edits) {
        // The first edit that ApplyEdit rejects stops the tree, and its message is left in *Error.
        if (!service_config::ApplyEdit(records, edit.first, edit.second, Error)) return false;
    }
    if (!WriteText((root / "config" / "default_palk_config.xml").string(), service_config::Compose(records), Error)) {
        return false;
    }

    if (!WritePipelineFiles((root / "config").string(), scene.string(), Options.Sensor, tree.Port.Rtsp, Error)) {
        return false;
    }

    // The environment palk runs with.
    const std::string keyFile = (root / "shm.key").string();
    // The message uses errno as the failed call left it.
    if (!WriteUnusedControlKeyFile(keyFile)) {
        if (Error) *Error = "cannot write " + keyFile + ": " + strerror(errno);
        return false;
    }
    // A std::map, so palk.env and tree.json list the variables sorted by name.
    tree.Environment = {
        {"KTNotDeamon", "1"},
        {"PALK_DATA_ROOT", (root / "data").string()},
        {"PALK_SHM_KEY_FILE", keyFile},
        {"PALK_KDU_CONFIG_SOURCE", moduleDir.string()},
        {"PALK_KDU_CONFIG_MODE", Options.PullVariant},
        {"PALK_KDU_CONFIG_ARGS", (root / "pull_kdu_config.args").string()},
    };
    std::ostringstream env;
    // Each value is quoted, so paths with spaces or quotes survive when palk.env is sourced.
    for (const auto& kv : tree.Environment) env << "export " << kv.first << "=" << Quoted(kv.second) << "\n";
    if (!WriteText((root / "palk.env").string(), env.str(), Error)) return false;

    Json::Value info(Json::objectValue);
    info["root"] = tree.Root;
    info["mode"] = tree.Mode;
    info["sensor"] = tree.Sensor;
    info["scene"] = scene.string();
    info["palk"] = (root / "bin" / "palk").string();
    info["log"] = (root / "log" / "palk").string();
    info["rtsp_url"] = tree.RtspUrl;
    Json::Value& portsJson = info["ports"];
    portsJson["local_stip"] = tree.Port.LocalStip;
    portsJson["kdu_stip"] = tree.Port.KduStip;
    portsJson["kdu_btm"] = tree.Port.KduBtm;
    portsJson["report"] = tree.Port.Report;
    portsJson["slave"] = tree.Port.Slave;
    portsJson["heartbeat"] = tree.Port.Heartbeat;
    portsJson["rtsp"] = tree.Port.Rtsp;
    portsJson["confirm"] = tree.Port.Confirm;
    for (const auto& kv : tree.Environment) info["environment"][kv.first] = kv.second;
    // How palk-sensor-sim serves this board's sensor (pacing options are the caller's).
    for (const std::string& arg :
         {std::string("--scene"), scene.string(), std::string("--sensor"), std::to_string(tree.Sensor),
          std::string("--port"), std::to_string(tree.Port.KduBtm), std::string("--stip-port"),
          std::to_string(tree.Port.KduStip), std::string("--confirm-port"), std::to_string(tree.Port.Confirm)}) {
        info["sensor_sim_args"].append(arg);
    }
    if (!WriteText((root / "tree.json").string(), JsonText(info), Error)) return false;

    *Out = std::move(tree);
    return true;
}

}  // namespace

bool WritePipelineFiles(const std::string& ConfigDir, const std::string& Scene, int Sensor, int RtspPort,
                        std::string* Error) {
    const fs::path config = fs::absolute(ConfigDir);
    const fs::path scene = fs::absolute(Scene);
    const fs::path sensorDir = scene / "alg" / ("kdu_" + std::to_string(Sensor));
    // Only these two sources are checked here, so the function can also fill a configuration
    // folder outside a tree.
    for (const fs::path& p : {scene / "alg" / "alg_config.json", sensorDir}) {
        if (!fs::exists(p)) return Fail(Error, "missing " + p.string());
    }
    std::error_code ec;
    for (const char* d : {"model_config", "track_param"}) {
        fs::create_directories(config / d, ec);
        if (ec) return Fail(Error, "cannot make " + (config / d).string() + ": " + ec.message());
    }
    Json::Value rtsp(Json::objectValue);
    rtsp["address"] = "127.0.0.1";
    rtsp["port"] = RtspPort;
    // Two channels are written, /live/0 and /live/1, both with video_type 0.
    for (int c = 0; c < 2; ++c) {
        Json::Value channel(Json::objectValue);
        channel["mount"] = "/live/" + std::to_string(c);
        channel["video_type"] = 0;
        rtsp["channels"].append(channel);
    }
    if (!WriteText((config / "rtsp_server.json").string(), JsonText(rtsp), Error)) return false;

    std::string modelError;
    if (!palk::model::WriteModelDirectory((config / "model_config").string(),
                                          palk::model::MarkerModel(palk::model::NetworkShape()),
                                          palk::model::ConfigValues(), &modelError)) {
        // The model writer's own text is kept and given the prefix "model: ".
        return Fail(Error, "model: " + modelError);
    }
    // copy_options::none fails when alg_config.json already exists. The sensor directory is always
    // renamed kdu_1, so for sensor 2 alg/kdu_2 becomes track_param/kdu_1.
    if (!Copy(scene / "alg" / "alg_config.json", config / "track_param" / "alg_config.json",
              fs::copy_options::none, Error) ||
        !Copy(sensorDir, config / "track_param" / "kdu_1", fs::copy_options::recursive, Error)) {
        return false;
    }
    return true;
}

bool WriteTree(const TreeOptions& Options, Tree* Out, std::string* Error) {
    // The reservation is closed when WriteTree returns, which frees the ports for the tree's
    // programs. Separate WriteTree calls may therefore hand out the same ports.
    PortReservation ports;
    return WriteTreeReserving(Options, ports, Out, Error);
}

bool WriteTwoBoards(const TreeOptions& Options, Tree* Master, Tree* Slave, std::string* Error) {
    TreeOptions slave = Options;
    slave.Root = (fs::path(Options.Root) / "slave").string();
    slave.Mode = 2;
    slave.Sensor = 2;
    // With SlavePort 0 the slave reserves a free port for its own frame-result server.
    slave.SlavePort = 0;
    PortReservation ports;
    // The slave is written first because the master needs the slave's port.
    if (!WriteTreeReserving(slave, ports, Slave, Error)) return false;
    TreeOptions master = Options;
    master.Root = (fs::path(Options.Root) / "master").string();
    master.Mode = 1;
    master.Sensor = 1;
    // The master is given the slave's port, so that port is not reserved a second time.
    master.SlavePort = Slave->Port.Slave;
    // The master of a pair expects its slave; the caller's edits may say otherwise.
    master.Edits.insert(master.Edits.begin(), {"--set", "stream_center/master_slave_config/slave_connected=1"});
    // The shared reservation keeps the master's ports apart from the slave's. If the master fails,
    // the slave tree stays on disk and *Slave is already filled.
    return WriteTreeReserving(master, ports, Master, Error);
}

}  // namespace installtree
