// SendMessage round trip and PostMessage throughput between two processes,
// against a bare local-socket ping-pong measured in the same run.
//
//   bench_win32_messages [iterations]
// Prints microseconds per round trip, messages per second and the ratios.

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdio>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <windows.h>

namespace {

const UINT kEcho = WM_USER + 1;
const UINT kCount = WM_USER + 2;
const int kFrame = 64; // the size of a message frame of the port

class Receiver : public QWidget
{
public:
    long counted = 0;

protected:
    // Only native messages of the "windows_generic_MSG" kind are looked at. Returning true with
    // *result set makes that value the answer SendMessage returns in the sender. Returning false
    // leaves every other message to Qt.
    bool nativeEvent(const QByteArray &eventType, void *message, long *result) override
    {
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG *msg = static_cast<const MSG *>(message);
        if (msg->message == kEcho) {
            *result = long(msg->wParam) + 1;
            return true;
        }
        if (msg->message == kCount) {
            *result = ++counted;
            return true;
        }
        return false;
    }
};

// A stream read can return fewer bytes than asked, so this loops until all n bytes arrive. It
// returns false on end of stream (0) or error (-1). That is how the child's loop ends once the
// parent closes sv[0].
bool readFull(int fd, char *buf, size_t n)
{
    while (n > 0) {
        const ssize_t r = ::read(fd, buf, n);
        if (r <= 0)
            return false;
        buf += r;
        n -= size_t(r);
    }
    return true;
}

// A child that answers every frame on a connected local socket.
void bareRun(int iterations, double *roundTripUs, double *oneWayPerSec)
{
    int sv[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(sv[0]);
        char frame[kFrame];
        while (readFull(sv[1], frame, kFrame)) {
            // Only frames marked 'p' are echoed. Frames marked 'o' are read and dropped, which is
            // what makes the second loop one-way.
            if (frame[0] == 'p' && ::write(sv[1], frame, kFrame) != kFrame)
                break;
        }
        ::_exit(0);
    }
    ::close(sv[1]);
    char frame[kFrame] = {'p'};
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < iterations; ++i) {
        frame[0] = 'p';
        if (::write(sv[0], frame, kFrame) != kFrame || !readFull(sv[0], frame, kFrame))
            break;
    }
    *roundTripUs = double(t.nsecsElapsed()) / 1000.0 / iterations;

    t.restart();
    for (int i = 0; i < iterations; ++i) {
        frame[0] = 'o';
        if (::write(sv[0], frame, kFrame) != kFrame)
            break;
    }
    // The stream keeps order, so this ping's echo comes back only after the child has read every
    // 'o' frame. The one-way time therefore covers delivery and not just the writes into the
    // socket buffer.
    frame[0] = 'p';
    if (::write(sv[0], frame, kFrame) == kFrame)
        readFull(sv[0], frame, kFrame);
    *oneWayPerSec = iterations / (double(t.nsecsElapsed()) / 1e9);
    ::close(sv[0]);
    ::waitpid(child, nullptr, 0);
}

}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The same binary, started with the argument "receiver", becomes the process that owns the
    // window and answers the messages.
    if (argc > 1 && QByteArray(argv[1]) == "receiver") {
        QApplication app(argc, argv);
        Receiver window;
        // The first winId() call creates the native window, so the handle printed next is one that
        // messages can reach.
        window.winId();
        std::printf("HWND %llu\n", static_cast<unsigned long long>(window.winId()));
        // Stdout to a pipe is block-buffered, so it is flushed here or the parent's
        // waitForReadyRead would not see the line.
        std::fflush(stdout);
        return app.exec();
    }

    // Ports and window entries of this run stay apart from everything else.
    QTemporaryDir runtime;
    // The variable is set in this process's environment, which the receiver started by QProcess
    // inherits.
    qputenv("VELORN_WIN32_RUNTIME_DIR", runtime.path().toLocal8Bit());
    QApplication app(argc, argv);
    const int iterations = argc > 1 ? QByteArray(argv[1]).toInt() : 20000;

    QProcess receiver;
    receiver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    receiver.start(QCoreApplication::applicationFilePath(), {"receiver"});
    if (!receiver.waitForReadyRead(15000)) {
        std::fprintf(stderr, "receiver did not start\n");
        return 1;
    }
    const QByteArray line = receiver.readLine().trimmed();
    // The line reads "HWND <number>". mid(5) skips "HWND " so that, for example, "HWND 4242"
    // yields 4242.
    const HWND hwnd = reinterpret_cast<HWND>(quintptr(line.mid(5).toULongLong()));

    // Warm up the connection and both processes.
    for (int i = 0; i < 1000; ++i)
        SendMessage(hwnd, kEcho, WPARAM(i), 0);

    double bareRoundTrip = 0, bareOneWay = 0;
    bareRun(iterations, &bareRoundTrip, &bareOneWay);

    QElapsedTimer t;
    t.start();
    for (int i = 0; i < iterations; ++i) {
        // Checking every answer against i + 1 turns a lost or misrouted message into a failure
        // instead of a fast but wrong timing.
        if (SendMessage(hwnd, kEcho, WPARAM(i), 0) != LRESULT(i) + 1) {
            std::fprintf(stderr, "wrong answer at %d\n", i);
            return 1;
        }
    }
    const double sendRoundTrip = double(t.nsecsElapsed()) / 1000.0 / iterations;

    // Only kCount messages raise the count, so this first query answers 1. After N posts the final
    // query answers N + 2, and the difference is N + 1. For example, N = 20000 gives 1 and 20002,
    // a difference of 20001.
    const LRESULT before = SendMessage(hwnd, kCount, 0, 0);
    t.restart();
    for (int i = 0; i < iterations; ++i)
        PostMessage(hwnd, kCount, 0, 0);
    const LRESULT after = SendMessage(hwnd, kCount, 0, 0); // answered after every posted one
    // The elapsed time includes the final SendMessage, matching the closing ping of the bare
    // socket run.
    const double postPerSec = iterations / (double(t.nsecsElapsed()) / 1e9);
    if (after - before != iterations + 1) {
        std::fprintf(stderr, "posted messages lost: %ld of %d arrived\n", long(after - before - 1), iterations);
        return 1;
    }

    std::printf("iterations                 %d (platform %s)\n", iterations, qPrintable(QGuiApplication::platformName()));
    std::printf("bare socket round trip     %8.2f us\n", bareRoundTrip);
    std::printf("SendMessage round trip     %8.2f us   (%.2fx bare, target <= 1.5x)\n", sendRoundTrip,
                sendRoundTrip / bareRoundTrip);
    std::printf("bare socket one-way        %10.0f frames/s\n", bareOneWay);
    std::printf("PostMessage throughput     %10.0f messages/s   (%.2fx bare)\n", postPerSec, postPerSec / bareOneWay);

    // The receiver never leaves app.exec() on its own, so it is killed.
    receiver.kill();
    receiver.waitForFinished(5000);
    return 0;
}
