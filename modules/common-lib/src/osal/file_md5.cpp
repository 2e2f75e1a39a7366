/*
 * Computes MD5 digests with OpenSSL EVP over a file read in 64 KiB chunks, or over a memory range,
 * and renders them as lowercase hex. Context and FILE handles are owned by unique_ptr with custom
 * deleters, so every early return frees them.
 */
#include "osal/file_md5.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>

namespace palk {
namespace {

struct DigestDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
// unique_ptr never calls its deleter on null, so fclose only ever sees an open file.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

std::string ToHex(const unsigned char* digest, unsigned int length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first, then low, so the byte 0xA3 becomes "a3".
        hex.push_back(kDigits[digest[i] >> 4]);
        hex.push_back(kDigits[digest[i] & 0x0F]);
    }
    return hex;
}

}  // namespace

bool FileMd5Hex(const std::string& Path, std::string* Hex) {
    std::unique_ptr<FILE, FileCloser> file(std::fopen(Path.c_str(), "rb"));
    if (!file) return false;
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) return false;
    unsigned char buffer[65536];
    for (;;) {
        const size_t got = std::fread(buffer, 1, sizeof(buffer), file.get());
        if (got > 0 && EVP_DigestUpdate(ctx.get(), buffer, got) != 1) return false;
        // A short read means end of file or an error; the ferror check below tells them apart.
        if (got < sizeof(buffer)) break;
    }
    if (std::ferror(file.get())) return false;  // a directory reads as an error (EISDIR)
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return false;
    *Hex = ToHex(digest, length);
    return true;
}

std::string Md5Hex(const void* Data, size_t Size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), Data, Size) != 1 || EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
        // An empty string signals failure. A real MD5 digest is 16 bytes, so a successful result
        // is always 32 characters.
        return std::string();
    }
    return ToHex(digest, length);
}

}  // namespace palk
