// A module page hosted from a helper program: Monitor starts the helper with
// the session as its parameter text and embeds the helper's window; the
// helper's process then counts as one of Monitor's own message peers.
#include "CWaitWnd.h"
#include "CallLog.h"
#include "HttpClient.h"
#include "MainClient.h"
#include "Win32Port.h"
#include "ui_MainClient.h"

#include <QApplication>
#include <QAtomicInt>
#include <QProcess>
#include <QWindow>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <dlfcn.h>
#include <signal.h>

// Every change of this process's environment goes through these two (Qt's
// qputenv included): the test sees each time a session secret is put into
// Monitor's own environment, however briefly.
namespace {
const char *const kSecrets[] = {"TTTTT", "RRRRRRR"};
QAtomicInt g_nSecretSet;

void noteEnvironmentChange(const char *pszText)
{
    for (const char *pszSecret : kSecrets)
        if (pszText && std::strstr(pszText, pszSecret))
            g_nSecretSet.ref();
}
} // namespace

extern "C" int setenv(const char *pszName, const char *pszValue, int nOverwrite)
{
    noteEnvironmentChange(pszValue);
    using Real = int (*)(const char *, const char *, int);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "setenv"));
    return real(pszName, pszValue, nOverwrite);
}

extern "C" int putenv(char *pszEntry)
{
    noteEnvironmentChange(pszEntry);
    using Real = int (*)(char *);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "putenv"));
    return real(pszEntry);
}

class TestHelperPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void embedsTheHelperWindow();
    void helperIsKnownByItsStart();
    void missingOrUnknownHelper_data();
    void missingOrUnknownHelper();

private:
    QStringList HelperCalls(qint64 *pPid) const;

    QTemporaryDir m_dir;
    QList<qint64> m_helperPids;
};

void TestHelperPage::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("VELORN_MODULE_CALL_LOG", m_dir.filePath("calls.log").toUtf8());
    MainClient::SetWatchdogPeriod(3600 * 1000);
    QVERIFY(QFile::exists(QCoreApplication::applicationDirPath() + "/Livewall/Livewall.exe"));
}

void TestHelperPage::cleanupTestCase()
{
    for (qint64 nPid : m_helperPids)
        ::kill(pid_t(nPid), SIGTERM);
}

// Lines of the helper programs (every process but this one).
QStringList TestHelperPage::HelperCalls(qint64 *pPid) const
{
    QFile file(m_dir.filePath("calls.log"));
    QStringList out;
    if (!file.open(QIODevice::ReadOnly))
        return out;
    const QString strOwn = QString::number(QCoreApplication::applicationPid());
    for (const QString &line : QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)) {
        if (line.section('\t', 0, 0) != strOwn) {
            *pPid = line.section('\t', 0, 0).toLongLong();
            out << line.section('\t', 1);
        }
    }
    return out;
}

void TestHelperPage::embedsTheHelperWindow()
{
    MainClient w;
    // As Monitor's main() does: the helper's report is a window message.
    qApp->installNativeEventFilter(&w);
    w.Initialize({QCoreApplication::applicationFilePath(), "Token=TTTTT", "RefreshToken=RRRRRRR",
                  "ServerUrl=https://127.0.0.1:9", "MsgId=-1"});
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const int nTabs = w.ui->tabWidget->count();

    QVERIFY(QMetaObject::invokeMethod(&w, "OnToolBarLBtnClicked", Q_ARG(int, 1)));
    QCOMPARE(w.ui->tabWidget->count(), nTabs + 1);
    QWidget *pPage = w.ui->tabWidget->currentWidget();
    QCOMPARE(pPage->objectName(), QString("PlayRealTabWnd"));
    QVERIFY(w.m_mapPages.value(1).second);
    QCOMPARE(w.m_mapPages.value(1).first, pPage);
    QVERIFY(w.ui->frame->isEnabled());
    QVERIFY(!w.ui->playrealbtn->isChecked());
    QVERIFY(!pPage->findChild<CWaitWnd *>() && !w.ui->emptyTab->findChild<CWaitWnd *>());

    // The helper got the session text: Monitor's window, the tokens, and the
    // configuration path, which alone is quoted.
    qint64 nHelperPid = 0;
    QTRY_VERIFY_WITH_TIMEOUT(!HelperCalls(&nHelperPid).isEmpty(), 20000);
    m_helperPids << nHelperPid;
    const QString strCtor = HelperCalls(&nHelperPid).first();
    QVERIFY2(strCtor.startsWith("CLivewall\tCLivewall\tParentWnd:" + QString::number(qulonglong(w.winId()))
                                + ";Token:<len 5>;RefreshToken:<len 7>;ServerUrl:https://127.0.0.1:9;Appkey:<len 0>;"
                                  "AccessToken:<len 0>;AesKey:<len 0>;CfgPath:"),
             qPrintable(strCtor));
    QVERIFY2(strCtor.endsWith(";NewWnd:0;PushedMsgId:-1;DcLogUrl:;CmDclogUrl:<len 0>"), qPrintable(strCtor));
    QVERIFY(!strCtor.contains("TrustAccessToken") && !strCtor.contains("Phone"));
    // ... through the pipe it was handed: its argument vector, which every
    // local user can read, holds the keys but not the tokens, and no
    // environment holds them, neither the helper's, which whatever it starts
    // inherits, nor Monitor's own, which its other threads read.
    QFile cmdline(QString("/proc/%1/cmdline").arg(nHelperPid));
    QVERIFY(cmdline.open(QIODevice::ReadOnly));
    const QByteArray argv = cmdline.readAll();
    QVERIFY(argv.contains("Token:;RefreshToken:;"));
    QVERIFY(!argv.contains("TTTTT") && !argv.contains("RRRRRRR"));
    QFile environ(QString("/proc/%1/environ").arg(nHelperPid));
    QVERIFY(environ.open(QIODevice::ReadOnly));
    const QByteArray env = environ.readAll();
    QVERIFY(!env.isEmpty());
    QVERIFY(!env.contains("TTTTT") && !env.contains("RRRRRRR"));
    QCOMPARE(g_nSecretSet.loadAcquire(), 0);

    // Its messages are Monitor's own business now.
    QVERIFY(w.m_setHelperPids.contains(nHelperPid));
}

// A program of the user shows a window with the helper's title and class
// before Monitor starts the helper: Monitor takes in the window of the
// helper it started, and trusts that helper's messages, never the other's.
void TestHelperPage::helperIsKnownByItsStart()
{
    QProcess decoy;
    decoy.start(QCoreApplication::applicationDirPath() + "/Livewall/Livewall.exe", {"ParentWnd:0"});
    QVERIFY(decoy.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(FindWindowA("Qt5QWindowIcon", "Livewall"), 20000);
    const HWND hDecoy = FindWindowA("Qt5QWindowIcon", "Livewall");
    QCOMPARE(Win32WindowCreatorProcessId(hDecoy), decoy.processId());

    MainClient w;
    qApp->installNativeEventFilter(&w);
    w.Initialize({QCoreApplication::applicationFilePath(), "Token=TTTTT", "ServerUrl=https://127.0.0.1:9"});
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(QMetaObject::invokeMethod(&w, "OnToolBarLBtnClicked", Q_ARG(int, 1)));
    QWidget *pContainer = w.m_mapPages.value(1).second;
    QVERIFY(pContainer);
    QCOMPARE(w.m_setHelperPids.size(), 1);
    const qint64 nHelperPid = *w.m_setHelperPids.cbegin();
    m_helperPids << nHelperPid;
    QVERIFY(nHelperPid != decoy.processId());
    // The window taken in is the started helper's.
    QList<qint64> embedded;
    for (QWindow *pWindow : QGuiApplication::allWindows())
        if (pWindow->type() == Qt::ForeignWindow)
            embedded << Win32WindowCreatorProcessId(reinterpret_cast<HWND>(pWindow->winId()));
    QCOMPARE(embedded, QList<qint64>{nHelperPid});
    decoy.kill();
    decoy.waitForFinished(5000);
}

void TestHelperPage::missingOrUnknownHelper_data()
{
    QTest::addColumn<int>("index");
    QTest::newRow("nothing for index 0") << 0;
    QTest::newRow("playback helper not installed") << 2;
    QTest::newRow("index outside the pages") << 7;
}

void TestHelperPage::missingOrUnknownHelper()
{
    QFETCH(int, index);
    MainClient w;
    w.Initialize({QCoreApplication::applicationFilePath()});
    const int nTabs = w.ui->tabWidget->count();
    QWidget *pCurrent = w.ui->tabWidget->currentWidget();
    QVERIFY(QMetaObject::invokeMethod(&w, "OnToolBarLBtnClicked", Q_ARG(int, index), Q_ARG(bool, false)));
    QCOMPARE(w.ui->tabWidget->count(), nTabs);
    QCOMPARE(w.ui->tabWidget->currentWidget(), pCurrent);
    QVERIFY(w.ui->frame->isEnabled());
    QVERIFY(!w.ui->emptyTab->findChild<CWaitWnd *>());
}

// The helper's window is found by its title among the windows published in
// the runtime folder: a folder of the test's own, so that a helper window of
// another test run on the machine is never taken for this one.
int main(int argc, char **argv)
{
    QTemporaryDir runtime;
    qputenv("VELORN_WIN32_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    QApplication app(argc, argv);
    TestHelperPage test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_HelperPage.moc"
