#pragma once

// palk-install-tree as a library: writes an install tree in which palk runs on this
// machine against a palk-scene scene, with everything of its own (data root, control-block
// key file, logs, free ports), so that several trees (a master and a slave) run side by
// side.
//
//   bin/palk                    a copy of the program (not a link: palk finds config/ from
//                               its own folder)
//   bin/pull_kdu_config.sh      the fetch script's stand-in (copies from the scene)
//   config/system.json          the framework's keys, logs to log/
//   config/rtsp_server.json     one mount per channel on a free port
//   config/default_palk_config.xml   palk-config's records with this tree's values
//   config/model_config/        a marker model (model.bin, config.json) from palk-model
//   config/track_param/         the scene's alg_config.json and its sensor directory as
//                               kdu_1 (palk's fetch rewrites its three module files)
//   data/ log/ shm.key          PALK_DATA_ROOT, the log root, PALK_SHM_KEY_FILE
//   palk.env                    palk's environment as shell "export" lines
//   tree.json                   ports, paths, environment and palk-sensor-sim's arguments
//                               for scripts and tests

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace installtree {

// Ports held free (a TCP and a UDP socket on every address) until the object goes, so
// that ports reserved together are distinct. Close it before the ports are used.
class PortReservation {
public:
    PortReservation() = default;
    ~PortReservation();
    PortReservation(const PortReservation&) = delete;
    PortReservation& operator=(const PortReservation&) = delete;
    // `count` consecutive ports; 0 when none were found.
    int Block(int count);
    int One() { return Block(1); }

private:
    // Binds a socket of `type` to the port (0: any); the bound port, or -1.
    int Hold(int port, int type);
    std::vector<int> m_Fds;
};

struct Ports {
    int LocalStip = 0;   // p: the device library's ports p .. p + 4
    int KduStip = 0;     // the sensor's ports p .. p + 3: image streams p and p + 1, control
                         // p + 2, discovery p + 3 (UDP)
    int KduBtm = 0;      // the sensor's base TCP data port (the simulator's image port)
    int Report = 0;      // the object-report server for the controller (mode 0 and 1)
    int Slave = 0;       // the slave's frame-result server
    int Heartbeat = 0;   // the daemon stand-in's heartbeat port (UDP)
    int Rtsp = 0;
    int Confirm = 0;     // the simulator's confirmation port (UDP)
};

struct TreeOptions {
    std::string Root;    // the tree's folder (made; must not hold a tree already)
    std::string Scene;   // a palk-scene scenario folder
    int Sensor = 1;      // the scene's sensor this board serves
    int Mode = 0;        // work mode: 0 single, 1 master, 2 slave
    std::string Palk;    // the program to copy
    std::string Script;  // the fetch script's stand-in to copy
    std::string PullVariant = "copy";  // PALK_KDU_CONFIG_MODE: copy, fail, nothing
    bool Record = false;    // enable the data recorder (root data/rec/palk.dat)
    bool TestMode = false;  // control_center/test_mode: no fetch
    // Master: where the slave's frame-result server is (0: a free port, for a slave
    // started later). Slave: its own server port (0: a free one).
    std::string SlaveAddress = "127.0.0.1";
    int SlavePort = 0;
    // palk-config edits ("--set"/"--drop"/"--type", argument), applied after the tree's.
    std::vector<std::pair<std::string, std::string>> Edits;
};

struct Tree {
    std::string Root;
    int Mode = 0;
    int Sensor = 1;
    Ports Port;
    std::string RtspUrl;
    std::map<std::string, std::string> Environment;  // what palk runs with
};

// What the pipeline reads from a configuration folder: rtsp_server.json (one mount per
// channel on RtspPort, loopback), model_config/ (the marker model) and track_param/ (the
// scene's alg_config.json and the sensor's directory as kdu_1). False with *Error when the
// scene lacks them or a file cannot be written.
bool WritePipelineFiles(const std::string& ConfigDir, const std::string& Scene, int Sensor, int RtspPort,
                        std::string* Error);

// Writes one tree. False with *Error when a source is missing, the root already holds a
// tree, or no free ports are found.
bool WriteTree(const TreeOptions& Options, Tree* Out, std::string* Error);

// A master (Root/master, mode 1, sensor 1) and a slave (Root/slave, mode 2, sensor 2)
// meeting on the slave's port, the master configured with its slave connected. Options.Root,
// Sensor, Mode and SlavePort are set here; Options.Edits come after the pair's own settings.
bool WriteTwoBoards(const TreeOptions& Options, Tree* Master, Tree* Slave, std::string* Error);

}  // namespace installtree
