// The monitoring module comes into its tab wherever the programs run, also
// where the X server names other processes than the programs know: the
// main window and its modules in a pid namespace the server does not share
// (a sandbox or a container on the host's X socket), or a display forwarded
// by another program (ssh -X), whose process the server names for every
// connection. Driven as a user drives it (real pointer events under a window
// manager, the real Monitor, the development cloud): the pre-started Monitor
// opened from its tile, its tab closed, and the Monitor started anew opened
// again; each time Monitor's window lies viewable inside its tab and the
// screen there shows its live view.
//
// The program runs in either place: "in-pid-namespace" around it, or, with
// VELORN_TEST_FORWARD_DISPLAY=1, on a display it forwards itself to the one
// it was given.
#include "Artifacts.h"
#include "CAppItemWnd.h"
#include "DevCloud.h"
#include "GlobalApplication.h"
#include "LogTails.h"
#include "ProgramFolder.h"
#include "SignedInVelorn.h"
#include "Velorn.h"
#include "WorkbenchTile.h"
#include "XWindows.h"
#include "ScreenPointer.h"
#include "Xdotool.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTextCodec>
#include <QtTest>

// After Qt's headers: Xlib's macros clash with names Qt uses.
#include "MonitorOnScreen.h"

#include <Win32Port.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

const int kMonitor = 1;

pid_t g_forwarder = 0;

// ---- The forwarded display -------------------------------------------------

bool fillAddress(const QByteArray &path, sockaddr_un *pAddr)
{
    std::memset(pAddr, 0, sizeof(*pAddr));
    pAddr->sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof(pAddr->sun_path))
        return false;
    std::memcpy(pAddr->sun_path, path.constData(), size_t(path.size()));
    return true;
}

int connectTo(const QByteArray &path)
{
    sockaddr_un addr;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || !fillAddress(path, &addr) || ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// Copies what one side has to the other, with the descriptors it passes
// (shared memory for pictures); false once either side is done.
bool pass(int from, int to)
{
    char buf[65536];
    char control[CMSG_SPACE(16 * sizeof(int))];
    iovec iov{buf, sizeof buf};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(from, &msg, MSG_CMSG_CLOEXEC);
    if (n <= 0)
        return false;
    std::vector<int> fds;
    for (cmsghdr *pCmsg = CMSG_FIRSTHDR(&msg); pCmsg; pCmsg = CMSG_NXTHDR(&msg, pCmsg)) {
        if (pCmsg->cmsg_level == SOL_SOCKET && pCmsg->cmsg_type == SCM_RIGHTS) {
            const size_t nFds = (pCmsg->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            const int *pFds = reinterpret_cast<const int *>(CMSG_DATA(pCmsg));
            fds.insert(fds.end(), pFds, pFds + nFds);
        }
    }
    bool bOk = true;
    for (ssize_t done = 0; bOk && done < n;) {
        iovec out{buf + done, size_t(n - done)};
        msghdr send{};
        send.msg_iov = &out;
        send.msg_iovlen = 1;
        char sendControl[CMSG_SPACE(16 * sizeof(int))];
        if (done == 0 && !fds.empty()) {
            send.msg_control = sendControl;
            send.msg_controllen = CMSG_SPACE(fds.size() * sizeof(int));
            cmsghdr *pCmsg = CMSG_FIRSTHDR(&send);
            pCmsg->cmsg_level = SOL_SOCKET;
            pCmsg->cmsg_type = SCM_RIGHTS;
            pCmsg->cmsg_len = CMSG_LEN(fds.size() * sizeof(int));
            std::memcpy(CMSG_DATA(pCmsg), fds.data(), fds.size() * sizeof(int));
        }
        const ssize_t w = ::sendmsg(to, &send, MSG_NOSIGNAL);
        bOk = w > 0;
        done += bOk ? w : 0;
    }
    for (int fd : fds)
        ::close(fd);
    return bOk;
}

// Every connection to the listening socket goes on to the real display, as
// ssh forwards a remote program's X connections; the X server sees this
// process at the other end of each. Runs until its parent ends.
char g_szForwardedPath[sizeof(sockaddr_un::sun_path)];

void endForwarding(int)
{
    ::unlink(g_szForwardedPath);
    ::_exit(0);
}

[[noreturn]] void forward(int listenFd, const QByteArray &upstream)
{
    ::signal(SIGTERM, endForwarding);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    std::vector<std::pair<int, int>> pairs;
    for (;;) {
        std::vector<pollfd> fds{{listenFd, POLLIN, 0}};
        for (const auto &p : pairs) {
            fds.push_back({p.first, POLLIN, 0});
            fds.push_back({p.second, POLLIN, 0});
        }
        if (::poll(fds.data(), nfds_t(fds.size()), -1) < 0 && errno != EINTR)
            ::_exit(1);
        std::vector<std::pair<int, int>> kept;
        for (size_t i = 0; i < pairs.size(); ++i) {
            const short inA = fds[1 + 2 * i].revents;
            const short inB = fds[2 + 2 * i].revents;
            const bool bOpen = (!inA || pass(pairs[i].first, pairs[i].second))
                               && (!inB || pass(pairs[i].second, pairs[i].first));
            if (bOpen) {
                kept.push_back(pairs[i]);
            } else {
                ::close(pairs[i].first);
                ::close(pairs[i].second);
            }
        }
        pairs.swap(kept);
        if (fds[0].revents & POLLIN) {
            const int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            const int server = client >= 0 ? connectTo(upstream) : -1;
            if (server >= 0)
                pairs.emplace_back(client, server);
            else if (client >= 0)
                ::close(client);
        }
    }
}

// A display of a free number whose connections this test's forwarder takes
// on to the display in DISPLAY; DISPLAY names it afterwards.
bool startForwardedDisplay()
{
    const QByteArray display = qgetenv("DISPLAY");
    if (!display.startsWith(':'))
        return false;
    const QByteArray upstream = "/tmp/.X11-unix/X" + display.mid(1).split('.').first();
    for (int n = 400; n < 500; ++n) {
        const QByteArray path = "/tmp/.X11-unix/X" + QByteArray::number(n);
        struct stat st;
        if (::lstat(path.constData(), &st) == 0 || ::lstat(("/tmp/.X" + QByteArray::number(n) + "-lock").constData(), &st) == 0)
            continue;
        sockaddr_un addr;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || !fillAddress(path, &addr) || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0
            || ::listen(fd, 64) != 0) {
            if (fd >= 0)
                ::close(fd);
            continue;
        }
        std::memcpy(g_szForwardedPath, path.constData(), size_t(path.size()) + 1);
        g_forwarder = ::fork();
        if (g_forwarder == 0)
            forward(fd, upstream);
        ::close(fd);
        if (g_forwarder < 0)
            return false;
        qputenv("DISPLAY", ":" + QByteArray::number(n));
        return true;
    }
    return false;
}

} // namespace

class TestModuleWherePidsDiffer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void monitorOpensInItsTab_data();
    void monitorOpensInItsTab();
    void cleanup();
    void cleanupTestCase();

private:
    QTabWidget *tabs() const { return m_pWnd->findChild<QTabWidget *>(QStringLiteral("appTabWidget")); }
    processInfo monitor() const { return m_pWnd->startedProcMap().value(kMonitor); }
    // A click on the widget (at a point of it, its centre unless given) once
    // the screen shows its window there.
    void clickOn(QWidget *pWidget, const QPoint &at = QPoint());
    bool waitForPreStartedMonitor();
    QString whyMonitorIsNotShown() const { return whyMonitorIsNotInItsTab(m_x, tabs(), monitor().wid, monitor().pTabWgt); }

    DevCloud m_cloud;
    XWindows m_x;
    Velorn *m_pWnd = nullptr;
};

void TestModuleWherePidsDiffer::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("VELORN_TEST_WM"), "runs under a window manager (with-display --wm)");
    QVERIFY(m_x.isOpen());
    // What this run is for: the X server names another process than this
    // one for this program's own window.
    QWidget probe;
    probe.winId();
    const qint64 nNamed = Win32WindowCreatorProcessId(reinterpret_cast<HWND>(probe.winId()));
    QVERIFY2(nNamed > 0 && nNamed != QCoreApplication::applicationPid(),
             qPrintable(QStringLiteral("the X server names %1 for a window of this process %2")
                            .arg(nNamed)
                            .arg(QCoreApplication::applicationPid())));
    if (g_forwarder > 0)
        QCOMPARE(nNamed, qint64(g_forwarder));

    // Monitor from a folder of this test's own, with settings of its own:
    // the novice guide acknowledged, so that it shows its live view at once.
    const QString strMonitorDir = QCoreApplication::applicationDirPath() + QStringLiteral("/module/Monitor");
    QVERIFY(programfolder::monitorWithGuideAcknowledged(strMonitorDir));

    QVERIFY2(m_cloud.start(), qPrintable(m_cloud.lastError()));
    QVERIFY(UseCloudConfig(m_cloud));
    // No banner over the workbench: its tiles are to be clicked.
    const QJsonObject answer =
        m_cloud.control(QStringLiteral("fail"),
                        {{"path", "/api/user/banner/list"}, {"mode", "body"}, {"count", 1},
                         {"body", QJsonObject{{"code", "200"}, {"msg", "ok"}, {"data", QJsonArray()}}}});
    QVERIFY(!answer.contains(QStringLiteral("error")));
    QVERIFY((m_pWnd = OpenSignedInVelorn(m_cloud)));
}

void TestModuleWherePidsDiffer::clickOn(QWidget *pWidget, const QPoint &at)
{
    clickOnScreen(m_x, pWidget, at);
}

bool TestModuleWherePidsDiffer::waitForPreStartedMonitor()
{
    return QTest::qWaitFor(
        [this]() {
            const processInfo info = monitor();
            return WorkbenchTile(m_pWnd, kMonitor) && info.pProcess && info.wid > 0 && !info.pTabWgt
                && info.pReadyPage && tabs()->currentIndex() == 0;
        },
        60000);
}

void TestModuleWherePidsDiffer::monitorOpensInItsTab_data()
{
    QTest::addColumn<QString>("strOpening");
    // In this order: the second opening finds the Monitor started anew as
    // the first one's tab closed.
    QTest::newRow("pre-started") << QStringLiteral("pre-started");
    QTest::newRow("started anew after its tab closed") << QStringLiteral("started-anew");
}

void TestModuleWherePidsDiffer::monitorOpensInItsTab()
{
    QFETCH(QString, strOpening);
    if (QWidget *pPage = monitor().pTabWgt) {
        // The tab of the opening before closes by its close button.
        const qint64 nBefore = monitor().pProcess->processId();
        clickOn(tabs()->tabBar()->tabButton(tabs()->indexOf(pPage), QTabBar::RightSide));
        QTRY_VERIFY_WITH_TIMEOUT(!monitor().pTabWgt, 20000);
        QVERIFY(waitForPreStartedMonitor());
        QVERIFY(monitor().pProcess->processId() != nBefore);
    }
    QVERIFY(waitForPreStartedMonitor());
    clickOn(WorkbenchTile(m_pWnd, kMonitor));
    QTRY_VERIFY2_WITH_TIMEOUT(whyMonitorIsNotShown().isEmpty(), qPrintable(whyMonitorIsNotShown()), 60000);
    saveScreenArtifact(QStringLiteral("module-%1.png").arg(strOpening));
}

void TestModuleWherePidsDiffer::cleanup()
{
    if (QTest::currentTestFailed()) {
        saveScreenArtifact(QStringLiteral("module-failed-%1.png").arg(QLatin1String(QTest::currentDataTag())));
        printLogTails(qEnvironmentVariable("SCRIBO_DIR"), 40);
    }
}

void TestModuleWherePidsDiffer::cleanupTestCase()
{
    if (m_pWnd) {
        m_pWnd->CloseAllOpenProcess(1);
        delete m_pWnd;
        m_pWnd = nullptr;
    }
}

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIntValue("VELORN_TEST_FORWARD_DISPLAY") == 1 && !startForwardedDisplay()) {
        std::fprintf(stderr, "no forwarded display could be made\n");
        return 1;
    }
    int nResult = 0;
    {
        // As the program starts.
        QCoreApplication::setAttribute(Qt::AA_UseOpenGLES, true);
        GlobalApplication app(argc, argv);
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
        TestModuleWherePidsDiffer test;
        nResult = QTest::qExec(&test, argc, argv);
    }
    if (g_forwarder > 0)
        ::kill(g_forwarder, SIGTERM);
    return nResult;
}

#include "tst_module_where_pids_differ.moc"
