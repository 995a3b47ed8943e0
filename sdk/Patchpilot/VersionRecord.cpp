/*
 * Keeps one version string per application in an XML file under the program folder, with every
 * access serialised through one process-wide mutex. write loads the current file, refuses one that
 * does not parse, starts a new "versions" root when the file is missing or blank, then updates or
 * adds the application's element and saves the whole document again through SafeWriteFile. read
 * and isRecorded search the same file at any depth, and writable checks, under the same lock, that
 * the file accepts a rewrite.
 */
#include "VersionRecord.h"

#include "SafeWrite.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QTextStream>

namespace {

// The update library records from its worker threads: one writer at a time,
// so that no record replaces another one written meanwhile.
QMutex &fileMutex()
{
    // A function-local static, built on its first use and shared by write, read and writable.
    static QMutex s_mutex;
    return s_mutex;
}

int appIdOf(const QDomElement &el)
{
    // A missing app_id reads as -1. A non-numeric one reads as 0, which write never looks for
    // among appver elements because id 0 takes the velorn branch.
    return el.hasAttribute(QStringLiteral("app_id")) ? el.attribute(QStringLiteral("app_id")).toInt() : -1;
}

} // namespace

QString VersionRecord::filePath(const QString &strProgramDir)
{
    return strProgramDir + QStringLiteral("/dependConfig/Version.xml");
}

bool VersionRecord::write(const QString &strProgramDir, int nAppId, const QString &strVer, QString *pstrError)
{
    // A negative id is refused before the lock is taken or the file is touched.
    if (nAppId < 0) {
        *pstrError = QStringLiteral("no installed version is kept for application %1").arg(nAppId);
        return false;
    }
    const QMutexLocker lock(&fileMutex());
    const QString strFile = filePath(strProgramDir);
    QDomDocument doc;
    QFile file(strFile);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            *pstrError = QStringLiteral("cannot open %1").arg(strFile);
            return false;
        }
        const QByteArray baOld = file.readAll();
        file.close();
        QString strErr;
        int nLine = 0;
        // A file that is only whitespace is treated as empty: doc stays without a root and is
        // rebuilt below.
        if (!baOld.trimmed().isEmpty() && !doc.setContent(baOld, &strErr, &nLine)) {
            *pstrError = QStringLiteral("unreadable %1 (line %2: %3), kept as it is").arg(strFile).arg(nLine).arg(strErr);
            return false;
        }
    }
    // This is reached only for a missing or blank file, because content that parses always has a
    // document element.
    if (doc.documentElement().isNull()) {
        doc = QDomDocument();
        doc.appendChild(doc.createProcessingInstruction(QStringLiteral("xml"),
                                                        QStringLiteral("version=\"1.0\" encoding=\"UTF-8\"")));
        doc.appendChild(doc.createElement(QStringLiteral("versions")));
    }

    // The file decides: the application's element is updated, or one is added.
    QDomElement root = doc.documentElement();
    QDomElement found;
    if (nAppId == 0) {
        found = root.firstChildElement(QStringLiteral("velorn"));
        if (found.isNull()) {
            found = doc.createElement(QStringLiteral("velorn"));
            // The velorn element is put first under the root, ahead of any appver elements.
            root.insertBefore(found, root.firstChild());
        }
    } else {
        for (QDomElement el = root.firstChildElement(QStringLiteral("appver")); !el.isNull();
             el = el.nextSiblingElement(QStringLiteral("appver"))) {
            if (appIdOf(el) == nAppId) {
                found = el;
                break;
            }
        }
        if (found.isNull()) {
            found = doc.createElement(QStringLiteral("appver"));
            found.setAttribute(QStringLiteral("app_id"), QString::number(nAppId));
            root.appendChild(found);
        }
    }
    found.setAttribute(QStringLiteral("ver"), strVer);

    QByteArray baOut;
    QTextStream ts(&baOut);
    ts.setCodec("utf-8");
    // Saved with an indent of 4, and the declaration takes its encoding from the stream's UTF-8
    // codec.
    doc.save(ts, 4, QDomNode::EncodingFromTextStream);
    ts.flush();
    SafeMakeFolder(QFileInfo(strFile).absolutePath());
    return SafeWriteFile(strFile, baOut, 0644, pstrError);
}

QString VersionRecord::read(const QString &strProgramDir, int nAppId)
{
    const QMutexLocker lock(&fileMutex());
    QFile file(filePath(strProgramDir));
    QDomDocument doc;
    // A missing or unparsable file gives an empty string, the same as no record at all.
    if (!file.open(QIODevice::ReadOnly) || !doc.setContent(&file))
        return QString();
    // As the program reads it: any depth, the last one counts.
    const QDomNodeList list = doc.elementsByTagName(nAppId == 0 ? QStringLiteral("velorn") : QStringLiteral("appver"));
    QString strVer;
    for (int i = 0; i < list.size(); ++i) {
        const QDomElement el = list.at(i).toElement();
        // The last match wins. For example, two appver elements with app_id 5 and ver "1.0" then
        // "1.1" give "1.1".
        if (nAppId == 0 || appIdOf(el) == nAppId)
            strVer = el.attribute(QStringLiteral("ver"));
    }
    return strVer;
}

bool VersionRecord::isRecorded(const QString &strProgramDir, int nAppId, const QString &strVer)
{
    // An empty strVer never counts, even when read also returns empty because nothing is recorded.
    return !strVer.isEmpty() && read(strProgramDir, nAppId) == strVer;
}

bool VersionRecord::writable(const QString &strProgramDir, QString *pstrError)
{
    const QMutexLocker lock(&fileMutex());
    const QString strFile = filePath(strProgramDir);
    QFile file(strFile);
    // With no file yet, there is nothing to test: the first write creates it.
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        *pstrError = QStringLiteral("cannot open %1").arg(strFile);
        return false;
    }
    const QByteArray baOld = file.readAll();
    file.close();
    // The current bytes are written back unchanged through the same path and mode as a record, so
    // success means a real write would get through.
    return SafeWriteFile(strFile, baOld, 0644, pstrError);
}
