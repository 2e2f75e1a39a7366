// palk-config: writes the detection service's configuration file with every record it
// reads, optionally edited.
//   palk-config [-o FILE] [--drop PATH] [--type PATH=TYPE] [--set PATH=VALUE] ...
// PATH is "<module>/<record>" ("stream_center/kdu_config_1/kdu_ip"); edits apply in
// order. Without -o the text goes to standard output.
#include <cstdio>
#include <iostream>
#include <string>

#include "osal/atomic_file.h"
#include "service_config_text.h"

namespace {

void Usage() {
    std::cerr << "usage: palk-config [-o FILE] [--drop PATH] [--type PATH=integer|string|double]\n"
                 "                   [--set PATH=VALUE] ...\n"
                 "  Writes a complete default_palk_config.xml (to FILE or standard output).\n"
                 "  PATH is <module>/<record>, e.g. stream_center/kdu_config_1/kdu_ip; --drop of a\n"
                 "  container drops every record in it; --set adds a missing record as a string.\n";
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<service_config::Record> records = service_config::DefaultRecords();
    std::string out;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) {
            Usage();
            return 2;
        }
        const std::string value = argv[++i];
        if (a == "-o") {
            out = value;
            continue;
        }
        std::string error;
        if (!service_config::ApplyEdit(records, a, value, &error)) {
            std::cerr << "palk-config: " << error << "\n";
            Usage();
            return 2;
        }
    }
    const std::string text = service_config::Compose(records);
    if (out.empty()) {
        std::cout << text;
        return 0;
    }
    std::string error;
    if (!palk::AtomicWriteFile(out, text, &error)) {
        std::cerr << "palk-config: " << out << ": " << error << "\n";
        return 1;
    }
    return 0;
}
