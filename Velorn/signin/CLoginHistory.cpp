#include "CLoginHistory.h"

#include "Cipherkit.h"
#include "VelornLog.h"
#include "SafeWrite.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QFile>
#include <QTextStream>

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
    QList<LoginUserInfo> listRet;
    m_listUser.clear();

    QFile file(m_strFilePath);
    if (!file.open(QIODevice::ReadOnly)) {
        VLOG(5, "LoginHistory File Open Err:%s", qUtf8Printable(file.errorString()));
        return listRet;
    }
    QDomDocument doc;
    QString strErr;
    int nLine = 0;
    int nColumn = 0;
    if (!doc.setContent(&file, &strErr, &nLine, &nColumn)) {
        VLOG(5, "QDomDocument setContent Err:%s", qUtf8Printable(strErr));
        return listRet;
    }
    // Every "userlist" element counts: its accounts are appended, so a file
    // holding several of them keeps all of its accounts on the next rewrite.
    for (QDomNode node = doc.documentElement().firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (node.toElement().tagName() == QLatin1String("userlist"))
            listRet += ParseUserList(node);
    }
    file.close();
    return listRet;
}

QList<LoginUserInfo> CLoginHistory::ParseUserList(QDomNode node)
{
    QList<LoginUserInfo> listRet;
    for (QDomElement elem = node.firstChildElement(QStringLiteral("user")); !elem.isNull();
         elem = elem.nextSiblingElement(QStringLiteral("user"))) {
        LoginUserInfo info;
        info.username = elem.attribute(QStringLiteral("username"));
        info.password = elem.attribute(QStringLiteral("password"));
        m_listUser.append(info);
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
    QDomDocument doc;
    doc.appendChild(doc.createProcessingInstruction(QStringLiteral("xml"),
                                                    QStringLiteral("version=\"1.0\" encoding=\"UTF-8\"")));
    QDomElement root = doc.createElement(QStringLiteral("LoginHistory"));
    doc.appendChild(root);
    QDomElement userList = doc.createElement(QStringLiteral("userlist"));
    root.appendChild(userList);
    for (const LoginUserInfo &info : qAsConst(m_listUser)) {
        QDomElement user = doc.createElement(QStringLiteral("user"));
        user.setAttribute(QStringLiteral("username"), info.username);
        user.setAttribute(QStringLiteral("password"), info.password);
        userList.appendChild(user);
    }

    // Only the owner may read the enciphered texts.
    QByteArray baText;
    {
        QTextStream stream(&baText);
        doc.save(stream, 4, QDomNode::EncodingFromDocument);
    }
    QString strWhy;
    if (!SafeWriteFile(m_strFilePath, baText, 0600, &strWhy)) {
        VLOG(5, "LoginHistory File Write Err:%s", qUtf8Printable(strWhy));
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
