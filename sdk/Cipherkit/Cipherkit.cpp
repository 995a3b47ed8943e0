/*
 * Enciphers and deciphers short texts with AES-256-CBC through OpenSSL. KeyText picks the key
 * text, DeriveKey hashes it to 32 bytes, and Cipher runs one complete pass. EncryptByAES puts a
 * random IV before the ciphertext and base64-encodes the result. DecryptByAES reverses this: it
 * checks the lengths before deciphering and rejects any result that is not plain UTF-8 text. Both
 * functions clear the output first, so any failure leaves an empty text.
 */
#include "Cipherkit.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The key used when a caller passes none and CIPHERKIT_KEY is not set.
const char kDefaultKeyText[] = "MuddyHarborPike";
// Matches the AES block size; the IV occupies the first 16 bytes of the decoded form.
const int kIvLen = 16;

// The caller's key is taken by its length, so it may hold any bytes. An empty environment variable
// counts as unset.
std::string KeyText(const char *pKey, int nKeyLen)
{
    if (pKey && nKeyLen > 0)
        return std::string(pKey, size_t(nKeyLen));
    const char *env = getenv("CIPHERKIT_KEY");
    if (env && *env)
        return env;
    return kDefaultKeyText;
}

void DeriveKey(const std::string &text, unsigned char key[32])
{
    // Any key text, of any length, becomes a 32-byte AES-256 key.
    SHA256(reinterpret_cast<const unsigned char *>(text.data()), text.size(), key);
}

// Deciphered passwords are texts. Unpadding alone lets about one wrong key in
// 256 through, and the caller would then show bytes of noise as a password;
// noise is almost never well-formed UTF-8 free of control characters.
bool IsPlainText(const std::vector<unsigned char> &b)
{
    // Walks the bytes as UTF-8. ASCII below 0x20 and 0x7f are rejected, and a lead byte fixes how
    // many continuation bytes follow. An empty input passes.
    size_t i = 0;
    while (i < b.size()) {
        const unsigned char c = b[i];
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7f)
                return false;
            ++i;
            continue;
        }
        int n = 0;
        unsigned int cp = 0;
        if ((c & 0xe0) == 0xc0) {
            n = 1;
            cp = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            n = 2;
            cp = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The n continuation bytes must all lie inside the buffer: for example, i=3 with n=2 needs
        // a size of at least 6.
        if (i + size_t(n) >= b.size())
            return false;
        for (int k = 1; k <= n; ++k) {
            if ((b[i + size_t(k)] & 0xc0) != 0x80)
                return false;
            cp = (cp << 6) | (b[i + size_t(k)] & 0x3f);
        }
        static const unsigned int kMin[] = {0, 0x80, 0x800, 0x10000};
        // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values past U+10FFFF,
        // surrogates and the C1 controls 0x80 to 0x9f.
        if (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff) || (cp >= 0x80 && cp < 0xa0))
            return false;
        i += size_t(n) + 1;
    }
    return true;
}

void Clear(char *pOut, int nOutSize)
{
    if (pOut && nOutSize > 0)
        pOut[0] = '\0';
}

bool Cipher(bool bEncrypt, const unsigned char key[32], const unsigned char *iv, const unsigned char *in, int inLen,
            std::vector<unsigned char> &out)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        return false;
    // CBC padding adds at most one 16-byte block, so the input length plus 32 bytes always has
    // room.
    out.assign(size_t(inLen) + 32, 0);
    int n1 = 0, n2 = 0;
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv, bEncrypt ? 1 : 0) == 1
        && EVP_CipherUpdate(ctx, out.data(), &n1, in, inLen) == 1
        && EVP_CipherFinal_ex(ctx, out.data() + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    // A failed pass leaves the output empty rather than holding partial bytes.
    out.resize(ok ? size_t(n1 + n2) : 0);
    return ok;
}

} // namespace

extern "C" int EncryptByAES(const char *pIn, int nInLen, const char *pKey, int nKeyLen, int, int, char *pOut,
                            int nOutSize)
{
    // Cleared before any check, so each early return leaves an empty text.
    Clear(pOut, nOutSize);
    if (!pIn || nInLen < 0 || !pOut || nOutSize <= 0)
        return CIPHERKIT_ERR_ARG;
    unsigned char key[32];
    // nInLen may be 0: the empty text is enciphered to a single padding block.
    DeriveKey(KeyText(pKey, nKeyLen), key);
    unsigned char iv[kIvLen];
    if (RAND_bytes(iv, kIvLen) != 1)
        return CIPHERKIT_ERR_CRYPTO;
    std::vector<unsigned char> sealed;
    if (!Cipher(true, key, iv, reinterpret_cast<const unsigned char *>(pIn), nInLen, sealed))
        return CIPHERKIT_ERR_CRYPTO;
    std::vector<unsigned char> raw(iv, iv + kIvLen);
    raw.insert(raw.end(), sealed.begin(), sealed.end());
    // Holds 4 characters per 3 bytes plus a NUL. A 5-byte text gives 16 bytes of IV and 16 of
    // ciphertext, that is 32 bytes, which becomes 44 characters.
    std::vector<unsigned char> b64(4 * ((raw.size() + 2) / 3) + 1, 0);
    int n = EVP_EncodeBlock(b64.data(), raw.data(), int(raw.size()));
    if (n < 0)
        return CIPHERKIT_ERR_CRYPTO;
    // The NUL needs one more byte, so a 44-character result needs nOutSize of at least 45.
    if (n + 1 > nOutSize)
        return CIPHERKIT_ERR_BUFFER;
    memcpy(pOut, b64.data(), size_t(n));
    pOut[n] = '\0';
    return CIPHERKIT_OK;
}

extern "C" int DecryptByAES(const char *pIn, int nInLen, const char *pKey, int nKeyLen, int, int, char *pOut,
                            int nOutSize)
{
    Clear(pOut, nOutSize);
    if (!pIn || nInLen < 0 || !pOut || nOutSize <= 0)
        return CIPHERKIT_ERR_ARG;
    std::string text(pIn, size_t(nInLen));
    // Trailing newlines, CRs and spaces are dropped, so copied or line-ended text still decodes.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    if (text.empty() || text.size() % 4 != 0)
        return CIPHERKIT_ERR_FORMAT;
    // Each 4 characters decode to at most 3 bytes; the extra byte is spare.
    std::vector<unsigned char> raw(text.size() / 4 * 3 + 1, 0);
    int n = EVP_DecodeBlock(raw.data(), reinterpret_cast<const unsigned char *>(text.data()), int(text.size()));
    if (n < 0)
        return CIPHERKIT_ERR_FORMAT;
    // EVP_DecodeBlock counts the padding bytes as data.
    if (text.size() >= 1 && text[text.size() - 1] == '=')
        --n;
    if (text.size() >= 2 && text[text.size() - 2] == '=')
        --n;
    // Needs the IV plus at least one whole block. For example, 44 characters with one '=' decode
    // to 33 - 1 = 32 bytes, that is 16 of IV and 16 of ciphertext.
    if (n < kIvLen + 16 || (n - kIvLen) % 16 != 0)
        return CIPHERKIT_ERR_FORMAT;
    unsigned char key[32];
    DeriveKey(KeyText(pKey, nKeyLen), key);
    std::vector<unsigned char> plain;
    // The first 16 decoded bytes are the IV and the rest is the ciphertext.
    if (!Cipher(false, key, raw.data(), raw.data() + kIvLen, n - kIvLen, plain))
        return CIPHERKIT_ERR_CRYPTO;
    // A wrong key that happened to unpad is reported as a crypto failure, not as text.
    if (!IsPlainText(plain))
        return CIPHERKIT_ERR_CRYPTO;
    // The NUL needs room too: a 10-byte text needs nOutSize of at least 11.
    if (plain.size() + 1 > size_t(nOutSize))
        return CIPHERKIT_ERR_BUFFER;
    if (!plain.empty())
        memcpy(pOut, plain.data(), plain.size());
    pOut[plain.size()] = '\0';
    return CIPHERKIT_OK;
}
