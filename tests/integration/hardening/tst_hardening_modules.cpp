// The monitoring module started and ended by a signed-in Velorn whose usual
// runtime folder (of its message port) another user made first, open to all:
// Velorn uses a private folder of its own instead, hands its place to the
// module, and the module reports its window. Each module that ends takes its
// channel to Velorn with it, so Velorn's descriptors come back to where they
// were, and no module inherits a descriptor of Velorn's.
#include "AnotherUser.h"
#include "CAppItemWnd.h"
#include "CGlobalParam.h"
#include "DevCloud.h"
#include "FileText.h"
#include "SignedInVelorn.h"
#include "Scribo.h"
#include "Velorn.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTabWidget>
#include <QtTest>

#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The temporary folder of this run, shared by every user like /tmp; the
// usual runtime folder of this user is made in it by the other user.
QString g_strTemp;
QString g_strTaken;

// The socket inodes behind a process's descriptors; Unix sockets only when
// unixOnly (network connections to the cloud come and go on their own).
QList<QByteArray> socketsOf(qint64 nPid, bool unixOnly)
{
    QSet<QByteArray> unixInodes;
    if (unixOnly) {
        QFile table(QStringLiteral("/proc/net/unix"));
        if (table.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : table.readAll().split('\n')) {
                const QList<QByteArray> fields = line.simplified().split(' ');
                if (fields.size() > 6)
                    unixInodes.insert(fields.at(6));
            }
        }
    }
    QList<QByteArray> out;
    const QString dir = QStringLiteral("/proc/%1/fd").arg(nPid);
    for (const QString &fd : QDir(dir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char buf[256];
        const ssize_t n = ::readlink(QFile::encodeName(dir + QLatin1Char('/') + fd).constData(), buf, sizeof buf);
        const QByteArray text(buf, n > 0 ? int(n) : 0);
        if (!text.startsWith("socket:["))
            continue;
        const QByteArray inode = text.mid(8, text.size() - 9);
        if (!unixOnly || unixInodes.contains(inode))
            out << inode;
    }
    return out;
}

int descriptorCount()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size();
}

}

class TstHardeningModules : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void monitorReportsItsWindowThroughAPrivateFolder();
    void endedModulesLeaveNoDescriptor();
    void moduleInheritsNoDescriptor();
    void cleanupTestCase();

private:
    CAppItemWnd *tile(int nAppId);
    // Opens the monitoring tile and waits for Monitor's window; its pid.
    qint64 openMonitor();
    void closeMonitor();

    DevCloud m_cloud;
    Velorn *m_pWnd = nullptr;
};

CAppItemWnd *TstHardeningModules::tile(int nAppId)
{
    for (CAppItemWnd *pTile : m_pWnd->appItemWnds())
        if (pTile->GetAppInfo().appId == nAppId)
            return pTile;
    return nullptr;
}

qint64 TstHardeningModules::openMonitor()
{
    tile(1)->OnCheckBtnClicked();
    [&]() { QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->startedProcMap().value(1).wid > 0, 30000); }();
    const processInfo monitor = m_pWnd->startedProcMap().value(1);
    return monitor.pProcess ? monitor.pProcess->processId() : 0;
}

void TstHardeningModules::closeMonitor()
{
    const processInfo monitor = m_pWnd->startedProcMap().value(1);
    QTabWidget *pTabs = m_pWnd->findChild<QTabWidget *>(QStringLiteral("appTabWidget"));
    QVERIFY(pTabs && monitor.pTabWgt && monitor.pProcess);
    const qint64 nPid = monitor.pProcess->processId();
    pTabs->tabCloseRequested(pTabs->indexOf(monitor.pTabWgt));
    QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(nPid), 0) != 0, 15000);
    // A closed Monitor is followed by a hidden one for the next opening:
    // settled once that one has reported its window.
    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->startedProcMap().value(1).pProcess
                                 && m_pWnd->startedProcMap().value(1).pProcess->processId() != nPid
                                 && m_pWnd->startedProcMap().value(1).wid > 0,
                             30000);
}

void TstHardeningModules::initTestCase()
{
    QVERIFY2(m_cloud.start(), qPrintable(m_cloud.lastError()));
    QVERIFY(UseCloudConfig(m_cloud));
    QVERIFY((m_pWnd = OpenSignedInVelorn(m_cloud)));
    QTRY_VERIFY_WITH_TIMEOUT(tile(1) != nullptr, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!CGlobalParam::g_mapMonitorPermittion.isEmpty(), 20000);
}

void TstHardeningModules::monitorReportsItsWindowThroughAPrivateFolder()
{
    if (g_strTaken.isEmpty())
        QSKIP("needs root to have another user make the folder first");
    const QString strOwn = qEnvironmentVariable("VELORN_WIN32_RUNTIME_DIR");
    QVERIFY2(strOwn.startsWith(g_strTaken + QLatin1Char('-')), qPrintable(strOwn));
    struct stat st;
    QVERIFY(::lstat(QFile::encodeName(strOwn).constData(), &st) == 0);
    QVERIFY(S_ISDIR(st.st_mode) && st.st_uid == ::geteuid());
    QCOMPARE(st.st_mode & 07777, mode_t(0700));
    const QString strLog = FileText(QString::fromStdString(scribo::logDirectory()) + QStringLiteral("/Win32.log"));
    QVERIFY2(strLog.contains(QStringLiteral("runtime folder %1 is not private to this user (owner uid %2, mode 777); "
                                            "using %3 instead")
                                 .arg(g_strTaken)
                                 .arg(AnotherUser::kUid)
                                 .arg(strOwn)),
             qPrintable(strLog.right(2000)));

    const qint64 nMonitor = openMonitor();
    QVERIFY(nMonitor > 0);
    // Monitor's port and window lie in the private folder, nothing in the taken one.
    QVERIFY(QFile::exists(strOwn + QStringLiteral("/port-") + QString::number(nMonitor)));
    QVERIFY(QDir(g_strTaken).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                .isEmpty());
    closeMonitor();
}

// Each ended module's channel is closed: after several starts and ends the
// Unix sockets of this process are as many as after the first (with the
// hidden Monitor that follows each one).
void TstHardeningModules::endedModulesLeaveNoDescriptor()
{
    QVERIFY(openMonitor() > 0);
    closeMonitor();
    const int nSockets = socketsOf(::getpid(), true).size();
    const int nDescriptors = descriptorCount();
    for (int i = 0; i < 4; ++i) {
        QVERIFY(openMonitor() > 0);
        // Monitor's messages made channels both ways.
        QTRY_VERIFY_WITH_TIMEOUT(socketsOf(::getpid(), true).size() > nSockets, 15000);
        closeMonitor();
    }
    QTRY_COMPARE_WITH_TIMEOUT(socketsOf(::getpid(), true).size(), nSockets, 15000);
    QVERIFY2(descriptorCount() <= nDescriptors + 2,
             qPrintable(QStringLiteral("%1 descriptors, %2 before").arg(descriptorCount()).arg(nDescriptors)));
}

// No socket of this process is among a started module's descriptors, not
// even one opened without close-on-exec, as the web engine opens its own.
void TstHardeningModules::moduleInheritsNoDescriptor()
{
    int libraryPair[2];
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, libraryPair), 0);
    // The hidden Monitor was started before the pair existed: the one that
    // follows it was not.
    QVERIFY(openMonitor() > 0);
    closeMonitor();
    const qint64 nMonitor = openMonitor();
    QVERIFY(nMonitor > 0);
    const QList<QByteArray> own = socketsOf(::getpid(), false);
    QStringList inherited;
    for (const QByteArray &inode : socketsOf(nMonitor, false)) {
        if (own.contains(inode))
            inherited << QString::fromLatin1(inode);
    }
    ::close(libraryPair[0]);
    ::close(libraryPair[1]);
    QVERIFY2(inherited.isEmpty(), qPrintable(inherited.join(QLatin1Char(' '))));
    closeMonitor();
}

void TstHardeningModules::cleanupTestCase()
{
    if (m_pWnd)
        m_pWnd->CloseAllOpenProcess(1);
    if (!g_strTemp.isEmpty())
        QDir(g_strTemp).removeRecursively();
}

int main(int argc, char **argv)
{
    // No runtime folder given: the usual one is velorn-win32-<uid> in the
    // temporary folder, and the other user makes it first, open to all.
    qunsetenv("VELORN_WIN32_RUNTIME_DIR");
    qunsetenv("XDG_RUNTIME_DIR");
    if (::geteuid() == 0) {
        QByteArray temp = "/tmp/velorn-runtime-test-XXXXXX";
        if (::mkdtemp(temp.data()) && ::chmod(temp.constData(), 01777) == 0) {
            g_strTemp = QString::fromLocal8Bit(temp);
            g_strTaken = g_strTemp + QStringLiteral("/velorn-win32-") + QString::number(::geteuid());
            qputenv("TMPDIR", temp);
            AnotherUser::execute({QStringLiteral("mkdir"), QStringLiteral("-m"), QStringLiteral("0777"), g_strTaken});
            struct stat st;
            if (::lstat(QFile::encodeName(g_strTaken).constData(), &st) != 0 || st.st_uid != AnotherUser::kUid)
                g_strTaken.clear();
        }
    }
    QApplication app(argc, argv);
    TstHardeningModules test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hardening_modules.moc"
