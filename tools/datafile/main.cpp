// palk-datafile: lists a recorder data file (header, records, index), checks
// every invariant of the format and writes out one record's data.
//
//   palk-datafile [--check] FILE            list (or with --check only report problems)
//   palk-datafile --extract N OUT FILE      write record N (disparity unpacked) to OUT
//
// Exit status: 0 file sound, 1 problems found (listed on stderr), 2 usage or I/O error.

#include "datafile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

using namespace palk::datafile;

namespace {

// Prints both accepted forms to stderr and returns 2, which main returns as the exit status for
// any malformed command line.
int Usage() {
    std::fprintf(stderr,
                 "usage: palk-datafile [--check] FILE\n"
                 "       palk-datafile --extract N OUT FILE\n");
    return 2;
}

// Formats a record time in the local time zone. Whole seconds go through localtime_r and the
// remainder becomes the milliseconds, so 1001 ms prints second 1 with ".001"; a time localtime_r
// cannot convert prints as "?".
std::string TimeText(uint64_t ms) {
    time_t s = time_t(ms / 1000);
    struct tm tm;
    if (localtime_r(&s, &tm) == nullptr) return "?";
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d:%02d.%03u", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, unsigned(ms % 1000));
    return buf;
}

// Prints the header line (marked "(not closed)" when its length fields are unset), the model
// names, one line per walked record with its decoded payload, each index entry and the end-tag
// state. Payloads point into main's byte buffer, which outlives this call.
void List(const ParsedFile& pf) {
    const FileHeader& h = pf.header;
    std::printf("header: magic \"%s\" version \"%s\" total length %llu records %llu index offset %llu%s\n",
                h.magic.c_str(), h.version.c_str(), (unsigned long long)h.total_length,
                (unsigned long long)h.record_count, (unsigned long long)h.index_offset,
                pf.closed ? "" : " (not closed)");
    std::printf("model names: \"%s\" \"%s\"\n", h.model_name1.c_str(), h.model_name2.c_str());
    for (size_t i = 0; i < pf.records.size(); ++i) {
        const Record& r = pf.records[i];
        std::printf("record %zu at %llu: %s time %llu (%s) length %u: %s\n", i, (unsigned long long)r.offset,
                    KindName(r.header.main_type, r.header.sub_type).c_str(), (unsigned long long)r.header.time,
                    TimeText(r.header.time).c_str(), r.header.length, DescribePayload(r).c_str());
    }
    for (size_t i = 0; i < pf.index.size(); ++i) {
        std::printf("index %zu: time %llu offset %llu\n", i, (unsigned long long)pf.index[i].time,
                    (unsigned long long)pf.index[i].file_offset);
    }
    std::printf("end tag: %s\n", pf.has_end_tag ? "present" : "missing");
}

}  // namespace

// Leading arguments that start with two dashes are options, and exactly one argument, the file,
// must follow them. Extract mode returns before any problem is printed, so it succeeds on a
// damaged file as long as the chosen record was walked and extracts.
int main(int argc, char** argv) {
    bool check_only = false;
    long extract = -1;
    std::string out_path;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
        if (std::strcmp(argv[i], "--check") == 0) {
            check_only = true;
        } else if (std::strcmp(argv[i], "--extract") == 0 && i + 2 < argc) {
            char* end = nullptr;
            errno = 0;
            extract = std::strtol(argv[i + 1], &end, 10);
            // Rejects overflow (errno), a missing number, trailing characters such as "3x" and
            // negative values, so only a plain non-negative decimal passes.
            if (errno || end == argv[i + 1] || *end || extract < 0) return Usage();
            out_path = argv[i + 2];
            i += 2;
        } else {
            return Usage();
        }
    }
    if (i + 1 != argc) return Usage();
    const std::string path = argv[i];

    std::vector<uint8_t> bytes;
    std::string error;
    if (!ReadWholeFile(path, &bytes, &error)) {
        std::fprintf(stderr, "palk-datafile: %s\n", error.c_str());
        return 2;
    }
    ParsedFile pf = Parse(bytes.data(), bytes.size());

    if (extract >= 0) {
        // The bound is the count of records actually walked, not the header's record count, so a
        // record beyond a truncation cannot be chosen.
        if (size_t(extract) >= pf.records.size()) {
            std::fprintf(stderr, "palk-datafile: no record %ld (the file has %zu readable records)\n", extract,
                         pf.records.size());
            return 2;
        }
        std::vector<uint8_t> data;
        if (!ExtractRecord(pf.records[size_t(extract)], &data, &error)) {
            std::fprintf(stderr, "palk-datafile: record %ld: %s\n", extract, error.c_str());
            return 1;
        }
        std::ofstream f(out_path, std::ios::binary | std::ios::trunc);
        // Opening, writing and flushing are each checked, so an unwritable path or a failed write
        // gives status 2 instead of the success line.
        if (!f || !f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size())) || !f.flush()) {
            std::fprintf(stderr, "palk-datafile: cannot write %s\n", out_path.c_str());
            return 2;
        }
        std::printf("record %ld: %zu bytes written to %s\n", extract, data.size(), out_path.c_str());
        return 0;
    }

    if (!check_only) List(pf);
    // The listing is out before the problems: where both go to one file, no problem line
    // lands inside a listed line.
    std::fflush(stdout);
    for (const auto& p : pf.problems) std::fprintf(stderr, "problem: %s\n", p.c_str());
    if (check_only && pf.ok()) std::printf("%s: sound, %zu records\n", path.c_str(), pf.records.size());
    // Any problem gives status 1, in listing mode as well as with --check.
    return pf.ok() ? 0 : 1;
}
