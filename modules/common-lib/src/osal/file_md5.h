#pragma once

// MD5 of a file, computed in-process (OpenSSL EVP), as 32 lowercase hexadecimal digits: the
// text md5sum prints before the file name.

#include <cstddef>
#include <string>

namespace palk {

// False when the file cannot be opened or read to its end (a directory, for one); *Hex is
// then left as it was.
bool FileMd5Hex(const std::string& Path, std::string* Hex);
// The digest of a byte range.
std::string Md5Hex(const void* Data, size_t Size);

}  // namespace palk
