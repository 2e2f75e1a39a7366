#pragma once

#include <string>

namespace palk {

// The board keeps its data under one fixed root ("/userdata"). The environment
// variable PALK_DATA_ROOT replaces it (an empty value counts as unset), so that a
// process on a development machine or in a test writes into a folder of its own.
std::string DataRoot();

// DataRoot() joined with a relative path: DataPath("log") -> "/userdata/log".
// A leading '/' in `rel` is ignored.
std::string DataPath(const std::string& rel);

}  // namespace palk
