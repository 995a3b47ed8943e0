/*
 * Hashes a C string's bytes with MD5 through OpenSSL and returns the digest as lower-case hex;
 * null is hashed as empty text, and a failed digest gives an empty string.
 */
#include "Md5.h"

#include <openssl/evp.h>

#include <cstring>

std::string GetMD5String(const char *pszText)
{
    if (!pszText)
        pszText = "";
    unsigned char digest[EVP_MAX_MD_SIZE] = {0};
    unsigned int nLen = 0;
    // EVP_Digest allocates, uses and frees (wipes) its own context.
    if (EVP_Digest(pszText, std::strlen(pszText), digest, &nLen, EVP_md5(), nullptr) != 1 || nLen != 16)
        return std::string();
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (unsigned int i = 0; i < nLen; ++i) {
        // High nibble first: a byte 0x3f becomes "3f".
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 0x0f]);
    }
    return out;
}
