#include "EndSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// [0] is read by the notifier, [1] written by the handler. Only one watcher
// exists at a time.
int g_fds[2] = {-1, -1};

void onSignal(int nSignal)
{
    const int nSavedErrno = errno;
    const char ch = char(nSignal);
    // Non-blocking: a full pipe already holds a report, and one is enough.
    if (::write(g_fds[1], &ch, 1) < 0) {
    }
    errno = nSavedErrno;
}

} // namespace

EndSignals::EndSignals(QObject *parent)
    : QObject(parent)
{
    if (g_fds[0] >= 0) {
        std::fprintf(stderr, "EndSignals: a second watcher is refused\n");
        return;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_fds) != 0) {
        std::fprintf(stderr, "EndSignals: no pipe for the end signals: %s\n", std::strerror(errno));
        g_fds[0] = g_fds[1] = -1;
        return;
    }
    m_pNotifier = new QSocketNotifier(g_fds[0], QSocketNotifier::Read, this);
    connect(m_pNotifier, &QSocketNotifier::activated, this, &EndSignals::onReadable);

    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int nSignal : kSignals)
        ::sigaction(nSignal, &sa, nullptr);
}

EndSignals::~EndSignals()
{
    if (!m_pNotifier)
        return;
    restoreDefaults();
    delete m_pNotifier;
    m_pNotifier = nullptr;
    ::close(g_fds[0]);
    ::close(g_fds[1]);
    g_fds[0] = g_fds[1] = -1;
}

void EndSignals::restoreDefaults()
{
    struct sigaction sa = {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int nSignal : kSignals)
        ::sigaction(nSignal, &sa, nullptr);
}

QByteArray EndSignals::name(int nSignal)
{
    switch (nSignal) {
    case SIGTERM:
        return QByteArrayLiteral("SIGTERM");
    case SIGINT:
        return QByteArrayLiteral("SIGINT");
    case SIGHUP:
        return QByteArrayLiteral("SIGHUP");
    default:
        return "signal " + QByteArray::number(nSignal);
    }
}

void EndSignals::onReadable()
{
    char buf[16];
    const ssize_t nRead = ::read(g_fds[0], buf, sizeof buf);
    if (nRead <= 0)
        return;
    // The program is ending now; a further signal finds it ending or hung
    // and has its usual effect.
    restoreDefaults();
    m_bReported = true;
    emit sigEnd(int(static_cast<unsigned char>(buf[0])));
}
