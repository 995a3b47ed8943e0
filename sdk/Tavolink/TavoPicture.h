#pragma once
// Alarm pictures: fetching them from the cloud and opening encrypted ones.
#include <QByteArray>
#include <QString>

#include <string>

namespace tavo {

// Fetches url (https only, peer verified against the system store) into
// *body. Returns TAVO_OK or a TAVO_ERR_* code with a description in *error.
int FetchPicture(const QString &url, QByteArray *body, std::string *error);

// An encrypted picture is IV (16 bytes) + AES-128-CBC ciphertext with PKCS#7
// padding, keyed with MD5(validate code). Returns TAVO_OK or TAVO_ERR_DECRYPT.
int DecryptPictureData(const QByteArray &encrypted, const QByteArray &validateCode, QByteArray *plain,
                       std::string *error);

} // namespace tavo
