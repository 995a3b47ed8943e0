/*
 * Fetches a picture over HTTPS and decrypts pictures stored as a 16-byte IV followed by
 * AES-128-CBC ciphertext. FetchPicture runs its own QEventLoop, so it blocks until the reply
 * finishes, and it needs a QCoreApplication to exist. DecryptPictureData derives its key as MD5 of
 * the validate code and decrypts through OpenSSL's EVP interface. Both return a TAVO_* code and
 * write *error only on failure.
 */
#include "TavoPicture.h"
#include "Tavolink.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <openssl/evp.h>

#include <memory>

namespace tavo {

namespace {
const int kTransferTimeoutMs = 30000;
const int kMaxRedirects = 10;
const int kBlockSize = 16;
}

int FetchPicture(const QString &url, QByteArray *body, std::string *error)
{
    const QUrl picUrl(url, QUrl::StrictMode);
    // Any scheme other than https, or a missing host, is refused before a request exists.
    if (!picUrl.isValid() || picUrl.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0
        || picUrl.host().isEmpty()) {
        *error = "picture URL is not an https address";
        return TAVO_ERR_INVALID_PARAM;
    }
    if (!QCoreApplication::instance()) {
        *error = "network unavailable: no application object";
        return TAVO_ERR_NETWORK;
    }

    // A blocking fetch: the caller runs us on a worker thread of its own.
    QNetworkAccessManager manager;
    QNetworkRequest request(picUrl);
    // NoLessSafeRedirectPolicy refuses redirects from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    request.setTransferTimeout(kTransferTimeoutMs);

    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Without this check, a reply that had already finished before the connect would leave exec()
    // waiting for a signal that never comes.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Status 0 means no HTTP answer arrived, so this is a transport failure; an error that carries
    // a status such as 404 falls to the HTTP branch instead.
    if (reply->error() != QNetworkReply::NoError && status == 0) {
        *error = "network error: " + reply->errorString().toStdString();
        return TAVO_ERR_NETWORK;
    }
    if (status != 200) {
        *error = "picture server answered HTTP " + std::to_string(status);
        return TAVO_ERR_HTTP_STATUS;
    }
    *body = reply->readAll();
    return TAVO_OK;
}

int DecryptPictureData(const QByteArray &encrypted, const QByteArray &validateCode, QByteArray *plain,
                       std::string *error)
{
    // The IV plus at least one whole block is needed: 48 bytes passes (IV and two blocks), while
    // 40 fails because 24 is not a multiple of 16.
    if (encrypted.size() < 2 * kBlockSize || (encrypted.size() - kBlockSize) % kBlockSize != 0) {
        *error = "encrypted picture has a bad size (" + std::to_string(encrypted.size()) + " bytes)";
        return TAVO_ERR_DECRYPT;
    }
    const QByteArray key = QCryptographicHash::hash(validateCode, QCryptographicHash::Md5);
    const auto *iv = reinterpret_cast<const unsigned char *>(encrypted.constData());
    const auto *cipherText = iv + kBlockSize;
    const int cipherLen = encrypted.size() - kBlockSize;

    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        &EVP_CIPHER_CTX_free);
    if (!ctx) {
        *error = "out of memory";
        return TAVO_ERR_NO_MEMORY;
    }
    // One spare block of room, since decryption may write up to the input length plus one block.
    QByteArray out(cipherLen + kBlockSize, Qt::Uninitialized);
    auto *outPtr = reinterpret_cast<unsigned char *>(out.data());
    int len = 0;
    int finalLen = 0;
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr,
                           reinterpret_cast<const unsigned char *>(key.constData()), iv) != 1
        || EVP_DecryptUpdate(ctx.get(), outPtr, &len, cipherText, cipherLen) != 1
        || EVP_DecryptFinal_ex(ctx.get(), outPtr + len, &finalLen) != 1) {
        *error = "picture decryption failed (wrong validate code or damaged data)";
        return TAVO_ERR_DECRYPT;
    }
    // len + finalLen is the plaintext without padding; e.g. 32 ciphertext bytes whose last block
    // is all padding give 16.
    out.truncate(len + finalLen);
    *plain = out;
    return TAVO_OK;
}

} // namespace tavo
