// palk-a7-client: stands in for the A7 controller. Connects to a board's object-report
// port and prints every report's JSON text; a report that breaks the layout ends it with
// status 1.
//   palk-a7-client <IPv4 address> <port> [<number of reports>]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "a7_client.h"

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s <IPv4 address> <port> [<number of reports>]\n", argv[0]);
        return 2;
    }
    char* end = nullptr;
    const long port = std::strtol(argv[2], &end, 10);
    const unsigned long long count = argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 0;
    if (end == argv[2] || *end != '\0') {
        std::fprintf(stderr, "bad port: %s\n", argv[2]);
        return 2;
    }
    a7client::A7Client client;
    std::string error;
    if (!client.Connect(argv[1], static_cast<int>(port), &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const bool ok = client.Run(
        [](const a7client::Report& report) {
            std::fwrite(report.Json.data(), 1, report.Json.size(), stdout);
            std::fflush(stdout);
        },
        &error, count);
    if (!ok) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}
