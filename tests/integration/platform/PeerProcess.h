#pragma once
// A peer program of the two-process tests, read line by line.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

class PeerProcess
{
public:
    ~PeerProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    static QString program()
    {
        return QCoreApplication::applicationDirPath() + QStringLiteral("/platform_win32_peer");
    }

    // Runs the peer, optionally through a prefix (e.g. setpriv ...).
    void start(const QStringList &args, const QStringList &prefix = QStringList())
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (prefix.isEmpty())
            m_process.start(program(), args);
        else
            m_process.start(prefix.first(), prefix.mid(1) + QStringList(program()) + args);
        QVERIFY2(m_process.waitForStarted(10000), qPrintable(m_process.errorString()));
    }

    // Waits for a line that starts with prefix; its rest goes to *rest.
    bool waitLine(const QByteArray &prefix, QByteArray *rest = nullptr, int timeoutMs = 15000)
    {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            while (m_process.canReadLine()) {
                const QByteArray line = m_process.readLine().trimmed();
                if (line.startsWith(prefix)) {
                    if (rest)
                        *rest = line.mid(prefix.size()).trimmed();
                    return true;
                }
            }
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return false;
            // The event loop keeps running: our own message port must answer meanwhile.
            QTest::qWait(10);
        }
    }

    quint64 waitHwnd()
    {
        QByteArray id;
        return waitLine("HWND ", &id) ? id.toULongLong() : 0;
    }
    qint64 pid() const { return m_process.processId(); }
    QProcess &process() { return m_process; }

    void killHard()
    {
        ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished(10000);
    }

private:
    QProcess m_process;
};

// Gives the test process and its peers a message-port folder and a scope of
// named mutexes of their own, before the application object starts the port.
#define WIN32_TEST_MAIN(TestClass)                                                   \
    int main(int argc, char **argv)                                                  \
    {                                                                                \
        QTemporaryDir runtime;                                                       \
        qputenv("VELORN_WIN32_RUNTIME_DIR", runtime.path().toLocal8Bit());           \
        qputenv("VELORN_MUTEX_TEST_SCOPE", runtime.path().toLocal8Bit());            \
        QApplication app(argc, argv);                                                \
        TestClass test;                                                              \
        return QTest::qExec(&test, argc, argv);                                      \
    }
