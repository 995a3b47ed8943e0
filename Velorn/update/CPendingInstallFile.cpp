/*
 * Keeps pending-install records: one XML file per task type under dependConfig, with a next_update
 * root holding main_exe_path elements keyed by app_id, each listing update_ver_info children by
 * integer version. saveEntry replaces an application's element. markInstallerStarted stamps the
 * client's element with the installer's pid and start time. removeSubAppEntry drops one
 * sub-application's element. Each change reads the whole file, edits the DOM and writes it back
 * through SafeWriteFile.
 */
#include "CPendingInstallFile.h"

#include "SafeWrite.h"
#include "VelornLog.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

namespace {

// Files shorter than this are replaced by a fresh document instead of being parsed.
const int kMinUsableBytes = 40;

// Lets error paths leave a reason when the caller passed a string, and do nothing when the pointer
// is null.
void setError(QString *pstrError, const QString &strText)
{
    if (pstrError)
        *pstrError = strText;
}

QByteArray documentBytes(const QDomDocument &doc)
{
    // Saved with 4-space indentation as UTF-8; the declaration's encoding follows the stream's
    // codec.
    QByteArray baOut;
    QTextStream ts(&baOut);
    ts.setCodec("utf-8");
    doc.save(ts, 4, QDomNode::EncodingFromTextStream);
    ts.flush();
    return baOut;
}

QDomDocument freshDocument()
{
    QDomDocument doc;
    // The XML declaration is added as a node because QDomDocument writes only the nodes it holds.
    doc.appendChild(doc.createProcessingInstruction(QStringLiteral("xml"),
                                                    QStringLiteral("version=\"1.0\" encoding=\"UTF-8\"")));
    doc.appendChild(doc.createElement(QStringLiteral("next_update")));
    return doc;
}

} // namespace

QString CPendingInstallFile::filePath(const QString &strAppDir, int nTaskType)
{
    if (strAppDir.isEmpty())
        return QString();
    // Task type 1 is the client's file and 2 the sub-applications' file. Any other type, or an
    // empty folder, yields an empty path, which the callers treat as failure.
    if (nTaskType == 1)
        return strAppDir + QStringLiteral("/dependConfig/VelornLstVerInfo.xml");
    if (nTaskType == 2)
        return strAppDir + QStringLiteral("/dependConfig/SubAppLstVerInfo.xml");
    return QString();
}

bool CPendingInstallFile::saveEntry(const QString &strAppDir, int nTaskType, int nAppId,
                                    const QString &strMainExePath, const QMap<int, QString> &mapVerDcpFleDir,
                                    int nVerType, QString *pstrError, bool bInstallFailed)
{
    const QString strFile = filePath(strAppDir, nTaskType);
    if (strFile.isEmpty()) {
        VLOG(5, "no pending-install file for task type:%d appId:%d", nTaskType, nAppId);
        setError(pstrError, QStringLiteral("no pending-install file for this task type"));
        return false;
    }
    // The folder is made first so that the later write has a place to go.
    SafeMakeFolder(QFileInfo(strFile).absolutePath());

    QDomDocument doc;
    const QFileInfo fiOld(strFile);
    if (fiOld.exists() && fiOld.size() >= kMinUsableBytes) {
        QFile file(strFile);
        // A file that exists but cannot be read or parsed fails the call, so saveEntry never
        // replaces it with one that holds only the new entry.
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            VLOG(5, "fail open SubAppLstVerInfo.xml:%s to write", strFile.toUtf8().constData());
            setError(pstrError, QStringLiteral("cannot open ") + strFile);
            return false;
        }
        QString strErr;
        int nLine = 0;
        int nCol = 0;
        if (!doc.setContent(&file, &strErr, &nLine, &nCol)) {
            VLOG(5, "fail setContent SubAppLstVerInfo.xml:%s to write, error:%s, line:%d, col:%d",
                 strFile.toUtf8().constData(), strErr.toUtf8().constData(), nLine, nCol);
            setError(pstrError, QStringLiteral("unreadable ") + strFile + QStringLiteral(": ") + strErr);
            return false;
        }
    } else {
        doc = freshDocument();
    }
    QDomElement root = doc.documentElement();
    // Covers a document that has no root element.
    if (root.isNull()) {
        root = doc.createElement(QStringLiteral("next_update"));
        doc.appendChild(root);
    }

    QDomElement entry = doc.createElement(QStringLiteral("main_exe_path"));
    entry.setAttribute(QStringLiteral("app_id"), QString::number(nAppId));
    entry.setAttribute(QStringLiteral("path"), strMainExePath);
    entry.setAttribute(QStringLiteral("task_type"), QString::number(nTaskType));
    if (bInstallFailed)
        entry.setAttribute(QStringLiteral("install_failed"), QStringLiteral("1"));
    // One child per map entry: the key becomes verintvalue, the value becomes verpath, and every
    // child carries the same nVerType.
    for (auto it = mapVerDcpFleDir.constBegin(); it != mapVerDcpFleDir.constEnd(); ++it) {
        QDomElement ver = doc.createElement(QStringLiteral("update_ver_info"));
        ver.setAttribute(QStringLiteral("verintvalue"), QString::number(it.key()));
        ver.setAttribute(QStringLiteral("vertype"), QString::number(nVerType));
        ver.setAttribute(QStringLiteral("verpath"), it.value());
        entry.appendChild(ver);
    }

    // Replaces the first element with the same app_id and appends the new one at the end. For
    // example, saving app 7 twice leaves a single app 7 element that holds only the second call's
    // versions.
    if (root.tagName() == QLatin1String("next_update")) {
        for (QDomElement el = root.firstChildElement(); !el.isNull(); el = el.nextSiblingElement()) {
            if (el.tagName() != QLatin1String("main_exe_path") || !el.hasAttribute(QStringLiteral("app_id")))
                continue;
            if (el.attribute(QStringLiteral("app_id")).toInt() == nAppId) {
                root.removeChild(el);
                break;
            }
        }
    }
    root.appendChild(entry);

    QString strWhy;
    // Written with mode 0644; on failure the reason from SafeWriteFile is logged and passed on.
    if (!SafeWriteFile(strFile, documentBytes(doc), 0644, &strWhy)) {
        VLOG(5, "fail write open SubAppLstVerInfo.xml:%s to write (%s)", strFile.toUtf8().constData(),
             strWhy.toUtf8().constData());
        setError(pstrError, strWhy);
        return false;
    }
    VLOG(3, "pending install recorded appId:%d taskType:%d versions:%d file:%s", nAppId, nTaskType,
         int(mapVerDcpFleDir.size()), strFile.toUtf8().constData());
    return true;
}

bool CPendingInstallFile::markInstallerStarted(const QString &strAppDir, qint64 nPid, quint64 nStartTime,
                                               QString *pstrError)
{
    const QString strFile = filePath(strAppDir, 1);
    QFile file(strFile);
    QDomDocument doc;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text) || !doc.setContent(&file)) {
        setError(pstrError, QStringLiteral("no readable ") + strFile);
        return false;
    }
    file.close();
    const QDomElement root = doc.documentElement();
    // Only the client's element, app_id 0, is stamped. An element with no app_id also reads as 0
    // through toInt.
    for (QDomElement el = root.firstChildElement(QStringLiteral("main_exe_path")); !el.isNull();
         el = el.nextSiblingElement(QStringLiteral("main_exe_path"))) {
        if (el.attribute(QStringLiteral("app_id")).toInt() != 0)
            continue;
        el.setAttribute(QStringLiteral("installer_pid"), QString::number(nPid));
        el.setAttribute(QStringLiteral("installer_start"), QString::number(nStartTime));
        // Returns after the first match, writing the whole document back.
        return SafeWriteFile(strFile, documentBytes(doc), 0644, pstrError);
    }
    setError(pstrError, QStringLiteral("no entry of the client in ") + strFile);
    return false;
}

bool CPendingInstallFile::removeSubAppEntry(const QString &strAppDir, int nAppId, QString *pstrError)
{
    const QString strFile = filePath(strAppDir, 2);
    // A missing dependConfig folder returns false without an error text.
    if (strFile.isEmpty() || !QDir(strAppDir + QStringLiteral("/dependConfig")).exists())
        return false;
    QFile file(strFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        VLOG(5, "fail open SubAppLstVerInfo.xml:%s to read", strFile.toUtf8().constData());
        setError(pstrError, QStringLiteral("cannot open ") + strFile);
        return false;
    }
    QDomDocument doc;
    if (!doc.setContent(&file)) {
        VLOG(5, "fail setContent SubAppLstVerInfo.xml:%s to read", strFile.toUtf8().constData());
        setError(pstrError, QStringLiteral("unreadable ") + strFile);
        return false;
    }
    file.close();

    QDomElement root = doc.documentElement();
    // Only the first element with this app id is removed, and the file is rewritten even when none
    // matched.
    for (QDomElement el = root.firstChildElement(); !el.isNull(); el = el.nextSiblingElement()) {
        if (el.tagName() == QLatin1String("main_exe_path")
            && el.attribute(QStringLiteral("app_id")).toInt() == nAppId) {
            root.removeChild(el);
            break;
        }
    }
    QString strWhy;
    if (!SafeWriteFile(strFile, documentBytes(doc), 0644, &strWhy)) {
        VLOG(5, "fail write open SubAppLstVerInfo.xml:%s to read (%s)", strFile.toUtf8().constData(),
             strWhy.toUtf8().constData());
        setError(pstrError, strWhy);
        return false;
    }
    return true;
}
