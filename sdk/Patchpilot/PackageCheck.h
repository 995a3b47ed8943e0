#pragma once
// What a downloaded package must pass before anything in it is unpacked or
// run: it comes over https from one of the service's own hosts, it has the
// size the offer named, its detached Ed25519 signature matches when signing
// is on, and it unpacks into its own folder without leaving it.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>

namespace PackageCheck {

// https with a host of lstHosts (compared without case); *pstrError says why not.
bool urlAllowed(const QUrl &url, const QStringList &lstHosts, QString *pstrError);

// Size offered in KB (rounded up by the server) against the bytes received.
// 0 KB means the offer named no size: only the cap applies then.
bool sizeMatches(qint64 nBytes, int nOfferedKb);

// Ed25519 over the bytes of strFile with a raw 32-byte public key and a
// 64-byte signature.
bool signatureValid(const QString &strFile, const QByteArray &baPublicKey, const QByteArray &baSignature,
                    QString *pstrError);

// Unpacks the ZIP archive strArchive into strDestDir (created, must be new or
// empty). Only regular files and folders with relative names that stay inside
// the folder are accepted; links, devices, ".." and absolute names refuse the
// whole archive. More than nMaxBytes unpacked refuses it too. On failure the
// folder is removed, and *pbDiskFull (when given) tells whether the disk
// refused the files for want of space.
bool unpackZip(const QString &strArchive, const QString &strDestDir, qint64 nMaxBytes, QString *pstrError,
               const std::atomic_bool *pbStop = nullptr, qint64 *pnBytesOut = nullptr, bool *pbDiskFull = nullptr);

// The base64 text of Config.ini's Update/SignKey as a raw key; empty with
// *pbUsable false when the text is no 32-byte key.
QByteArray decodeSignKey(const QString &strBase64, bool *pbUsable);

} // namespace PackageCheck
