#include "libGetMachsig.h"

#include <openssl/evp.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The id file holds 32 hexadecimal characters and a newline; anything else
// around them (blanks, a missing newline) is not part of the id.
std::string readMachineId(const char *path)
{
    FILE *f = std::fopen(path, "re");
    if (!f)
        return std::string();
    char buf[256] = {0};
    size_t n = std::fread(buf, 1, sizeof(buf) - 1, f);
    std::fclose(f);
    std::string id;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(buf[i]);
        if (std::isxdigit(c))
            id.push_back(static_cast<char>(std::tolower(c)));
        else if (!std::isspace(c))
            return std::string();
    }
    return id;
}

} // namespace

extern "C" int HD_GetMachsig(char *pszMachsig)
{
    if (!pszMachsig)
        return -1;
    std::string id = readMachineId("/etc/machine-id");
    if (id.empty())
        id = readMachineId("/var/lib/dbus/machine-id");
    if (id.empty())
        return 1;

    // A salt keeps the signature from being the raw id that other software
    // may also derive from it.
    const std::string input = "Velorn-machsig:" + id;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(input.data(), input.size(), digest, &len, EVP_sha256(), nullptr) != 1)
        return 2;

    static const char hex[] = "0123456789abcdef";
    char out[HD_MACHSIG_LEN] = {0};
    for (unsigned int i = 0; i < len && 2 * i + 1 < HD_MACHSIG_LEN - 1; ++i) {
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 0x0f];
    }
    std::memcpy(pszMachsig, out, HD_MACHSIG_LEN);
    return 0;
}
