// Arbitrary bytes as a recorder data file: the reader lists, describes and
// extracts every record it finds without reading outside the input.
#include "datafile.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that any read past the end is caught.
    std::vector<uint8_t> file(data, data + size);
    palk::datafile::ParsedFile pf = palk::datafile::Parse(file.data(), file.size());
    for (const auto& r : pf.records) {
        (void)palk::datafile::DescribePayload(r);
        std::vector<uint8_t> out;
        std::string error;
        (void)palk::datafile::ExtractRecord(r, &out, &error);
    }
    return 0;
}
