// Addresses that carry a secret, opened in the desktop browser through a
// one-shot page, so the secret never reaches an argument vector.

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <unistd.h>

#include "SafeWrite.h"
#include "Scribo.h"
#include "Win32Port.h"
#include "Win32Runtime.h"

namespace {

// Pages not yet removed; whatever is left goes when the process ends
// normally (a killed process's pages go with the next sweep of the folder).
struct PendingPages {
    QMutex lock;
    QSet<QString> paths;
    ~PendingPages()
    {
        for (const QString &path : qAsConst(paths))
            QFile::remove(path);
    }
};

PendingPages &pendingPages()
{
    static PendingPages pages;
    return pages;
}

void removePage(const QString &path)
{
    PendingPages &pages = pendingPages();
    QMutexLocker guard(&pages.lock);
    if (pages.paths.remove(path))
        QFile::remove(path);
}

QByteArray forwardingPage(const QUrl &url)
{
    // The encoded address holds no quote, angle bracket or blank; escaping
    // keeps the attribute closed whatever it holds.
    const QByteArray target = QString::fromLatin1(url.toEncoded()).toHtmlEscaped().toUtf8();
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
           "<meta name=\"referrer\" content=\"no-referrer\">\n"
           "<meta http-equiv=\"refresh\" content=\"0;url=" + target + "\">\n"
           "<title></title></head>\n<body><a href=\"" + target + "\">&#8594;</a></body></html>\n";
}

QString writeForwardingPage(const QUrl &url, int nLifetimeMs)
{
    const QString dir = win32rt::runtimeDir();
    if (dir.isEmpty() || !url.isValid())
        return QString();
    // The pid lets the folder's sweep find pages of processes that are gone.
    const QString path = QStringLiteral("%1/page-%2-%3.html")
                             .arg(dir)
                             .arg(::getpid())
                             .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
    QString strError;
    if (!SafeWriteFile(path, forwardingPage(url), 0600, &strError)) {
        SCRIBO_LOG(5, "Win32", "forwarding page not written: %s", strError.toUtf8().constData());
        return QString();
    }
    {
        PendingPages &pages = pendingPages();
        QMutexLocker guard(&pages.lock);
        pages.paths.insert(path);
    }
    if (QCoreApplication *app = QCoreApplication::instance())
        QTimer::singleShot(qMax(0, nLifetimeMs), app, [path]() { removePage(path); });
    return path;
}

}

bool Win32OpenUrlThroughPage(const QUrl &url, int nLifetimeMs)
{
    const QString path = writeForwardingPage(url, nLifetimeMs);
    if (path.isEmpty())
        return false;
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        return true;
    SCRIBO_LOG(5, "Win32", "no desktop program opened the forwarding page");
    removePage(path);
    return false;
}
