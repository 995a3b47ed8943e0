// Alarm pictures flagged encrypted: AES-128-CBC with the MD5 of the device's
// validate code as key and the file's first 16 bytes as IV. The first input
// byte says how long the validate code is and whether the rest is a picture
// to encipher here first (then it must come back exactly) or a file as a
// server could send it (then decryption fails cleanly or yields no more
// bytes than it was given).
#include "TavoPicture.h"
#include "Tavolink.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

QByteArray encipher(const QByteArray &plain, const QByteArray &code, const QByteArray &iv)
{
    const QByteArray key = QCryptographicHash::hash(code, QCryptographicHash::Md5);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    QByteArray out(plain.size() + 16, Qt::Uninitialized);
    int len = 0;
    int finalLen = 0;
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                           reinterpret_cast<const unsigned char *>(iv.constData())) != 1
        || EVP_EncryptUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char *>(plain.constData()),
                             plain.size()) != 1
        || EVP_EncryptFinal_ex(ctx.get(), o + len, &finalLen) != 1)
        std::abort();
    out.truncate(len + finalLen);
    return iv + out;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const bool bRoundTrip = data[0] & 0x80;
    const size_t nCodeLen = std::min<size_t>(data[0] & 0x0f, size - 1);
    const QByteArray code(reinterpret_cast<const char *>(data + 1), int(nCodeLen));
    const QByteArray rest(reinterpret_cast<const char *>(data + 1 + nCodeLen), int(size - 1 - nCodeLen));

    QByteArray plain;
    std::string error;
    if (bRoundTrip) {
        const QByteArray iv = QCryptographicHash::hash(rest, QCryptographicHash::Md5);
        const int rc = tavo::DecryptPictureData(encipher(rest, code, iv), code, &plain, &error);
        if (rc != TAVO_OK || plain != rest)
            std::abort();
        return 0;
    }
    const int rc = tavo::DecryptPictureData(rest, code, &plain, &error);
    if (rc == TAVO_OK ? (plain.size() > rest.size() - 16 || !error.empty()) : (!plain.isEmpty() || error.empty()))
        std::abort();
    return 0;
}
