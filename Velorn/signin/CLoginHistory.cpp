#include "CLoginHistory.h"

#include "Cipherkit.h"
#include "VelornLog.h"
#include "SafeWrite.h"

#include <QCoreApplication>
#include <QFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

// Cipherkit writes a NUL-ended text that always fits this buffer.
const int kCipherBufSize = 512;

// The key text comes from the setting Cipherkit itself reads; while it is
// unset Cipherkit's own default applies, so the key is written in one place.
QString aesKeySetting()
{
    return QString::fromUtf8(qgetenv("CIPHERKIT_KEY"));
}

} // namespace

CLoginHistory::CLoginHistory()
    : m_strFilePath(QCoreApplication::applicationDirPath() + QStringLiteral("/LoginHistory.xml"))
    , m_strAesKey(aesKeySetting())
{
}

QList<LoginUserInfo> CLoginHistory::getUserHistoryList()
{
    m_listUser.clear();

    QFile file(m_strFilePath);
    if (!file.open(QIODevice::ReadOnly)) {
        VLOG(5, "LoginHistory File Open Err:%s", qUtf8Printable(file.errorString()));
        return QList<LoginUserInfo>();
    }
    return ReadHistory(file);
}

QList<LoginUserInfo> CLoginHistory::ReadHistory(QIODevice &device)
{
    m_listUser.clear();
    // QtCore's stream reader, read to the end: the whole file has to be
    // well-formed before any account of it counts.
    QXmlStreamReader reader(&device);
    QList<LoginUserInfo> listRet;
    QList<LoginUserInfo> listStored;
    if (reader.readNextStartElement()) {
        // Every "userlist" child of the root counts: its accounts are
        // appended, so a file holding several of them keeps all of its
        // accounts on the next rewrite.
        while (reader.readNextStartElement()) {
            if (reader.qualifiedName() == QLatin1String("userlist"))
                listRet += ParseUserList(reader, listStored);
            else
                reader.skipCurrentElement();
        }
    }
    while (!reader.atEnd() && !reader.hasError())
        reader.readNext();
    if (reader.hasError()) {
        VLOG(5, "QDomDocument setContent Err:%s", qUtf8Printable(reader.errorString()));
        return QList<LoginUserInfo>();
    }
    m_listUser = listStored;
    return listRet;
}

QList<LoginUserInfo> CLoginHistory::ParseUserList(QXmlStreamReader &reader, QList<LoginUserInfo> &listStored)
{
    QList<LoginUserInfo> listRet;
    while (reader.readNextStartElement()) {
        if (reader.qualifiedName() != QLatin1String("user")) {
            reader.skipCurrentElement();
            continue;
        }
        LoginUserInfo info;
        const QXmlStreamAttributes attrs = reader.attributes();
        info.username = attrs.value(QLatin1String("username")).toString();
        info.password = attrs.value(QLatin1String("password")).toString();
        reader.skipCurrentElement();
        listStored.append(info);
        if (!info.password.isEmpty())
            info.password = DecryptPasswd(info.password);
        listRet.append(info);
    }
    return listRet;
}

void CLoginHistory::PushItem(LoginUserInfo userInfo)
{
    if (!userInfo.password.isEmpty()) {
        // A password that cannot be enciphered is not kept at all.
        userInfo.password = EncryptPasswd(userInfo.password);
    }
    for (int i = 0; i < m_listUser.size(); ++i) {
        if (m_listUser.at(i).username == userInfo.username) {
            m_listUser.removeAt(i);
            break;
        }
    }
    m_listUser.prepend(userInfo);
    writeFile();
}

bool CLoginHistory::writeFile()
{
    QByteArray baText;
    QXmlStreamWriter writer(&baText);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(4);
    writer.writeStartDocument(QStringLiteral("1.0"));
    writer.writeStartElement(QStringLiteral("LoginHistory"));
    writer.writeStartElement(QStringLiteral("userlist"));
    for (const LoginUserInfo &info : qAsConst(m_listUser)) {
        writer.writeStartElement(QStringLiteral("user"));
        writer.writeAttribute(QStringLiteral("username"), info.username);
        writer.writeAttribute(QStringLiteral("password"), info.password);
        writer.writeEndElement();
    }
    writer.writeEndDocument();

    // Only the owner may read the enciphered texts.
    QString strWhy;
    if (!SafeWriteFile(m_strFilePath, baText, 0600, &strWhy)) {
        VLOG(5, "LoginHistory File Open Err:%s", qUtf8Printable(strWhy));
        return false;
    }
    return true;
}

namespace {

using CipherFunc = decltype(&EncryptByAES);

// Runs one Cipherkit call into a buffer that always ends with a NUL; a
// failure gives an empty text and a line with the code and length only.
QString RunCipher(CipherFunc pFunc, const char *szName, const QString &strIn, const QString &strKey)
{
    if (strIn.isEmpty())
        return QString();
    const QByteArray in = strIn.toUtf8();
    const QByteArray key = strKey.toUtf8();
    char out[kCipherBufSize];
    memset(out, 0, sizeof out);
    const int nRet = pFunc(in.constData(), in.size(), key.isEmpty() ? nullptr : key.constData(), key.size(), 0, 0,
                           out, int(sizeof out));
    if (nRet != CIPHERKIT_OK) {
        VLOG(5, "%s failed:%d, length:%d", szName, nRet, int(in.size()));
        return QString();
    }
    out[sizeof out - 1] = '\0';
    return QString::fromUtf8(out);
}

} // namespace

QString CLoginHistory::EncryptPasswd(QString strPasswd)
{
    return RunCipher(&EncryptByAES, "EncryptByAES", strPasswd, m_strAesKey);
}

QString CLoginHistory::DecryptPasswd(QString strPasswd)
{
    return RunCipher(&DecryptByAES, "DecryptByAES", strPasswd, m_strAesKey);
}
