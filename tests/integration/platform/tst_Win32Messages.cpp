// Window messages between two processes: posted and sent messages, the
// LRESULT coming back, WM_COPYDATA bytes, sends crossing each other, a hung
// receiver, and a peer of another user.

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <sys/stat.h>
#include <unistd.h>

#include "AnotherUser.h"
#include "PeerProcess.h"
#include "PeerProtocol.h"
#include <windows.h>

namespace {

// Goes through quintptr so that a 64-bit id, from winId or from a peer's output, becomes a handle.
HWND toHwnd(quint64 id)
{
    return reinterpret_cast<HWND>(quintptr(id));
}

// The test's own window, shared by every test: it counts each native message in seen, answers Add
// with the sum, and stores what WM_COPYDATA brings.
class ReceiverWindow : public QWidget
{
public:
    QMap<UINT, int> seen;
    QByteArray copied;
    DWORD copiedLength = 0;
    ULONG_PTR copiedTag = 0;
    int copiesWithoutData = 0;

protected:
    bool nativeEvent(const QByteArray &eventType, void *message, long *result) override
    {
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG *msg = static_cast<const MSG *>(message);
        // Counted before any branch, so unhandled messages show too; the "nobody answers" row
        // relies on that.
        seen[msg->message] += 1;
        if (msg->message == peer::Add) {
            *result = long(msg->wParam) + long(msg->lParam);
            return true;
        }
        if (msg->message == WM_COPYDATA) {
            const COPYDATASTRUCT *cds = reinterpret_cast<const COPYDATASTRUCT *>(msg->lParam);
            // A copy without a data pointer gets its own counter and answer 5, which the raw-frame
            // test reads back as "REPLY 5".
            if (!cds) {
                ++copiesWithoutData;
                *result = 5;
                return true;
            }
            copiedLength = cds->cbData;
            copiedTag = cds->dwData;
            // The bytes are copied while the message is handled, since the sender's buffer is only
            // lent for the call; length 0 with a null pointer yields an empty array.
            copied = QByteArray(static_cast<const char *>(cds->lpData), int(cds->cbData));
            *result = 1;
            return true;
        }
        return false;
    }
};

// An application-wide filter sees messages before the window does.
class ConsumingFilter : public QAbstractNativeEventFilter
{
public:
    int consumed = 0;
    // Answers Filtered with 99 before any window sees it; the peer's CallBack adds 1, so the
    // sender reads 100.
    bool nativeEventFilter(const QByteArray &eventType, void *message, long *result) override
    {
        if (eventType == "windows_generic_MSG" && static_cast<MSG *>(message)->message == peer::Filtered) {
            ++consumed;
            *result = 99;
            return true;
        }
        return false;
    }
};

}

class tst_Win32Messages : public QObject
{
    Q_OBJECT

private:
    ReceiverWindow *m_window = nullptr;
    ConsumingFilter m_filter;
    HWND ownHwnd() const { return toHwnd(m_window->winId()); }

private slots:
    // One window for the whole run, shown so it has a native handle; the send bound is set to 10 s
    // for every test that does not change it.
    void initTestCase()
    {
        m_window = new ReceiverWindow;
        m_window->resize(100, 80);
        m_window->show();
        qApp->installNativeEventFilter(&m_filter);
        Win32SetSendMessageTimeout(10000);
    }

    void cleanupTestCase()
    {
        qApp->removeNativeEventFilter(&m_filter);
        delete m_window;
    }

    void sendAndPostCarryValuesAndSender()
    {
        PeerProcess p;
        p.start({"serve"});
        const HWND hwnd = toHwnd(p.waitHwnd());
        QVERIFY(hwnd);
        QVERIFY(IsWindow(hwnd));

        // 40 + 2 comes back as 42, and a successful send leaves the last error at ERROR_SUCCESS.
        QCOMPARE(SendMessage(hwnd, peer::Add, 40, 2), LRESULT(42));
        QCOMPARE(GetLastError(), DWORD(ERROR_SUCCESS));
        QCOMPARE(SendMessageW(hwnd, peer::Add, 5, -9), LRESULT(-4));
        // The peer reports the sender's pid as it sees it, which must match this process.
        QCOMPARE(SendMessageA(hwnd, peer::Who, 0, 0), LRESULT(::getpid()));
        // A message nobody handles answers 0, as DefWindowProc would.
        QCOMPARE(SendMessage(hwnd, WM_USER + 77, 1, 1), LRESULT(0));

        // Posted messages arrive in order, with their sender.
        for (int i = 1; i <= 3; ++i)
            QVERIFY(PostMessage(hwnd, peer::Posted, WPARAM(i), LPARAM(-i)));
        for (int i = 1; i <= 3; ++i) {
            QByteArray line;
            QVERIFY(p.waitLine("POST ", &line));
            // Line i reads "i -i pid", so the second post gives "2 -2 " followed by this process's
            // pid.
            QCOMPARE(line, QByteArray::number(i) + " -" + QByteArray::number(i) + ' ' + QByteArray::number(::getpid()));
        }

        // WM_COPYDATA cannot be posted: its bytes would be gone by then.
        COPYDATASTRUCT cds{0, 0, nullptr};
        QVERIFY(!PostMessage(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)));
        // WM_COPYDATA points at memory of the sender, so only a send can carry it, and posting
        // fails with ERROR_MESSAGE_SYNC_ONLY.
        QCOMPARE(GetLastError(), DWORD(ERROR_MESSAGE_SYNC_ONLY));

        QVERIFY(PostMessageW(hwnd, peer::Quit, 0, 0));
        QVERIFY(p.process().waitForFinished(10000));
        QTRY_VERIFY(!IsWindow(hwnd));
        // Once the peer has exited, a send to its old handle answers 0 and sets
        // ERROR_INVALID_WINDOW_HANDLE.
        QCOMPARE(SendMessage(hwnd, peer::Add, 1, 1), LRESULT(0));
        QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
        QVERIFY(!PostMessage(hwnd, peer::Add, 1, 1));
    }

    // Off the GUI thread a send takes a connection of its own.
    void sendAndPostFromAWorkerThread()
    {
        PeerProcess p;
        p.start({"serve"});
        const HWND hwnd = toHwnd(p.waitHwnd());
        QVERIFY(hwnd);
        LRESULT sum = 0, who = 0;
        BOOL posted = FALSE;
        // Starts at 1, not ERROR_SUCCESS (0), so a worker that never reaches GetLastError cannot
        // pass the check below.
        DWORD error = 1;
        QThread *worker = QThread::create([&] {
            sum = SendMessage(hwnd, peer::Add, 40, 2);
            error = GetLastError();
            who = SendMessage(hwnd, peer::Who, 0, 0);
            posted = PostMessage(hwnd, peer::Posted, 5, 6);
        });
        worker->start();
        // QTRY_VERIFY keeps the event loop running while it polls, so the worker's calls are not
        // held up by a blocked GUI thread.
        QTRY_VERIFY(worker->isFinished());
        delete worker;
        QCOMPARE(sum, LRESULT(42));
        QCOMPARE(error, DWORD(ERROR_SUCCESS));
        QCOMPARE(who, LRESULT(::getpid()));
        QVERIFY(posted);
        QByteArray line;
        QVERIFY(p.waitLine("POST ", &line));
        QCOMPARE(line, "5 6 " + QByteArray::number(::getpid()));
    }

    // The peer sends back to us while we wait for its answer: we serve it,
    // application filters first, then the window.
    void sendsArrivingWhileWaitingAreServed_data()
    {
        QTest::addColumn<UINT>("message");
        QTest::addColumn<LRESULT>("expected");
        QTest::addColumn<int>("filterDelta");
        QTest::addColumn<int>("windowDelta");
        // The expected value is the answer to (20, 22) plus 1: Add gives 42 + 1 = 43, the filter
        // 99 + 1 = 100, and an unhandled message 0 + 1 = 1, which the window still counts because
        // no filter took it.
        QTest::newRow("window answers") << UINT(peer::Add) << LRESULT(43) << 0 << 1;
        QTest::newRow("filter consumes") << UINT(peer::Filtered) << LRESULT(100) << 1 << 0;
        QTest::newRow("nobody answers") << UINT(WM_USER + 50) << LRESULT(1) << 0 << 1;
    }
    void sendsArrivingWhileWaitingAreServed()
    {
        QFETCH(UINT, message);
        QFETCH(LRESULT, expected);
        QFETCH(int, filterDelta);
        QFETCH(int, windowDelta);
        PeerProcess p;
        p.start({"serve"});
        const HWND hwnd = toHwnd(p.waitHwnd());
        QVERIFY(hwnd);
        // Counts taken before the call, since the filter and window keep their totals across tests
        // and data rows.
        const int filtered = m_filter.consumed;
        const int windowSaw = m_window->seen.value(message);
        // CallBack makes the peer send back to our window while this thread is blocked waiting for
        // its answer.
        QCOMPARE(SendMessage(hwnd, peer::CallBack, WPARAM(m_window->winId()), LPARAM(message)), expected);
        QCOMPARE(m_filter.consumed - filtered, filterDelta);
        QCOMPARE(m_window->seen.value(message) - windowSaw, windowDelta);
    }

    void copyDataBytesAreExact_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<quint64>("tag");
        QByteArray all;
        for (int i = 0; i < 256; ++i)
            all.append(char(i));
        // A 1 MiB buffer of varying bytes, so a dropped, repeated or shifted chunk changes the
        // contents.
        QByteArray big(1 << 20, Qt::Uninitialized);
        for (int i = 0; i < big.size(); ++i)
            big[i] = char((i * 131) ^ (i >> 9));
        QTest::newRow("empty") << QByteArray() << quint64(0);
        QTest::newRow("text without terminator") << QByteArray("abc") << quint64(2);
        QTest::newRow("every byte value, NULs inside") << all << quint64(3);
        // The tag exceeds 32 bits, so the comparison at the end holds only if dwData keeps its
        // full width on the way.
        QTest::newRow("one MiB") << big << quint64(0xFFFFFFFFull + 5);
    }
    void copyDataBytesAreExact()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(quint64, tag);
        PeerProcess p;
        p.start({"serve"});
        const HWND hwnd = toHwnd(p.waitHwnd());
        QVERIFY(hwnd);
        // Stale values, so a copy that never arrives cannot pass on leftovers; the empty row, for
        // one, must turn 12345 into 0.
        m_window->copied = "stale";
        m_window->copiedLength = 12345;
        COPYDATASTRUCT cds;
        cds.dwData = ULONG_PTR(tag);
        cds.cbData = DWORD(bytes.size());
        // An empty row sends a null pointer with length 0.
        cds.lpData = bytes.isEmpty() ? nullptr : bytes.data();
        // The peer echoes the bytes to our window before it answers.
        QCOMPARE(SendMessage(hwnd, WM_COPYDATA, WPARAM(m_window->winId()), reinterpret_cast<LPARAM>(&cds)),
                 LRESULT(bytes.size()));
        // The peer echoes before it answers, so the copy has already arrived when SendMessage
        // returns.
        QCOMPARE(m_window->copiedLength, DWORD(bytes.size()));
        QCOMPARE(m_window->copied.size(), bytes.size());
        QVERIFY(m_window->copied == bytes);
        QCOMPARE(quint64(m_window->copiedTag), tag);
    }

    void sendsCrossingEachOtherDoNotDeadlock()
    {
        // A's Mutual sends SlowAdd(10, 1) to B and B's sends SlowAdd(20, 1) to A, so each peer
        // waits on a handler of the other and must serve the incoming send meanwhile, giving "11"
        // and "21".
        PeerProcess a;
        PeerProcess b;
        a.start({"serve", "PeerA"});
        b.start({"serve", "PeerB"});
        const quint64 hwndA = a.waitHwnd();
        const quint64 hwndB = b.waitHwnd();
        QVERIFY(hwndA && hwndB);
        // Each handler takes 300 ms, so both sends are under way at once.
        QVERIFY(PostMessage(toHwnd(hwndA), peer::Mutual, WPARAM(hwndB), 10));
        QVERIFY(PostMessage(toHwnd(hwndB), peer::Mutual, WPARAM(hwndA), 20));
        QByteArray resultA, resultB;
        QVERIFY(a.waitLine("MUTUAL ", &resultA));
        QVERIFY(b.waitLine("MUTUAL ", &resultB));
        QCOMPARE(resultA, QByteArray("11"));
        QCOMPARE(resultB, QByteArray("21"));
    }

    void sendToHungReceiverGivesUpAtItsBound()
    {
        PeerProcess p;
        p.start({"serve"});
        const HWND hwnd = toHwnd(p.waitHwnd());
        QVERIFY(hwnd);
        // Returns the previous bound; it is restored before any check can fail, so a failure does
        // not leave 700 ms for later tests.
        const int previous = Win32SetSendMessageTimeout(700);
        QElapsedTimer timer;
        timer.start();
        const LRESULT result = SendMessage(hwnd, peer::Block, 3000, 0);
        const DWORD error = GetLastError();
        const qint64 waited = timer.elapsed();
        Win32SetSendMessageTimeout(previous);
        QCOMPARE(result, LRESULT(0));
        QCOMPARE(error, DWORD(ERROR_TIMEOUT));
        // At least about the 700 ms bound, and clearly before the 3000 ms Block would have ended
        // on its own.
        QVERIFY2(waited >= 600 && waited < 2900, qPrintable(QString::number(waited)));
        // The late answer to the abandoned send is not taken for this one.
        QCOMPARE(SendMessage(hwnd, peer::Add, 1, 2), LRESULT(3));
    }

    // The answer comes later, from the event loop, while the caller goes on:
    // the receiver is still busy when the call has returned, the caller's
    // own events run meanwhile (and a send of the receiver back to us is
    // served), and a receiver that never answers ends in 0 at the bound.
    void sendWithCallbackReturnsAtOnce_data()
    {
        QTest::addColumn<UINT>("message");
        QTest::addColumn<WPARAM>("wParam");
        QTest::addColumn<LPARAM>("lParam");
        QTest::addColumn<LRESULT>("expected");
        QTest::addColumn<int>("windowDelta");
        // With a 2000 ms bound, Block 1200 answers 1 in time; CallBack to our window with Add
        // answers 42 + 1 = 43 and the window counts one Add; Block 4000 runs past the bound and
        // ends in 0.
        QTest::newRow("busy receiver answers") << UINT(peer::Block) << WPARAM(1200) << LPARAM(0) << LRESULT(1) << 0;
        QTest::newRow("receiver sends back meanwhile")
            << UINT(peer::CallBack) << WPARAM(0) << LPARAM(peer::Add) << LRESULT(43) << 1;
        QTest::newRow("receiver hung past the bound")
            << UINT(peer::Block) << WPARAM(4000) << LPARAM(0) << LRESULT(0) << 0;
    }
    void sendWithCallbackReturnsAtOnce()
    {
        QFETCH(UINT, message);
        QFETCH(WPARAM, wParam);
        QFETCH(LPARAM, lParam);
        QFETCH(LRESULT, expected);
        QFETCH(int, windowDelta);
        PeerProcess p;
        p.start({"serve"});
        const HWND hwnd = toHwnd(p.waitHwnd());
        QVERIFY(hwnd);
        const int previous = Win32SetSendMessageTimeout(2000);
        struct Answer {
            int count = 0;
            HWND hwnd = nullptr;
            UINT message = 0;
            ULONG_PTR tag = 0;
            LRESULT result = -1;
        };
        // Static because the callback is a captureless function that cannot reach locals; reset
        // for each row.
        static Answer answer;
        answer = Answer();
        // lParam is the message CallBack sends back; for the Block rows it is 0, a key whose count
        // stays the same.
        const int windowSaw = m_window->seen.value(UINT(lParam));
        bool ranMeanwhile = false;
        // The timer fires only once the event loop runs, and records whether the answer was still
        // missing then, which shows the caller's events run before it arrives.
        QTimer::singleShot(0, this, [&ranMeanwhile]() { ranMeanwhile = answer.count == 0; });
        // CallBack needs our window's handle in wParam to send back to.
        const WPARAM w = message == peer::CallBack ? WPARAM(m_window->winId()) : wParam;
        QVERIFY(SendMessageCallback(hwnd, message, w, lParam, [](HWND h, UINT m, ULONG_PTR tag, LRESULT r) {
            ++answer.count;
            answer.hwnd = h;
            answer.message = m;
            answer.tag = tag;
            answer.result = r;
        }, 77));
        // No answer yet right after the call, so SendMessageCallback did not wait for the
        // receiver.
        QCOMPARE(answer.count, 0);
        // The answer is delivered from the event loop that QTRY runs; 20 s covers the 4000 ms row.
        QTRY_COMPARE_WITH_TIMEOUT(answer.count, 1, 20000);
        Win32SetSendMessageTimeout(previous);
        QVERIFY(ranMeanwhile);
        QCOMPARE(answer.hwnd, hwnd);
        QCOMPARE(answer.message, message);
        QCOMPARE(answer.tag, ULONG_PTR(77));
        QCOMPARE(answer.result, expected);
        QCOMPARE(m_window->seen.value(UINT(lParam)) - windowSaw, windowDelta);
        // Once, and never again.
        QTest::qWait(200);
        QCOMPARE(answer.count, 1);
    }

    void sendWithCallbackToOwnWindowAnswersAtOnce()
    {
        // Static so the captureless callback can store the result.
        static LRESULT result = -1;
        QVERIFY(SendMessageCallback(ownHwnd(), peer::Add, 40, 2,
                                    [](HWND, UINT, ULONG_PTR, LRESULT r) { result = r; }, 0));
        // For a window of this thread, the callback has already run when SendMessageCallback
        // returns.
        QCOMPARE(result, LRESULT(42));
        COPYDATASTRUCT cds{0, 0, nullptr};
        // WM_COPYDATA is refused here just as PostMessage refuses it.
        QVERIFY(!SendMessageCallback(ownHwnd(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), nullptr, 0));
        QCOMPARE(GetLastError(), DWORD(ERROR_MESSAGE_SYNC_ONLY));
    }

    // A frame written straight into our port, WM_COPYDATA without a copy and
    // with a number as lParam: the window gets a null lParam, never a
    // pointer the sender chose.
    void copyDataFrameWithoutBytesGivesNoPointer()
    {
        // The port path of this process: the runtime folder, "port-" and our pid.
        const QString socket = QString::fromLocal8Bit(qgetenv("VELORN_WIN32_RUNTIME_DIR")) + QStringLiteral("/port-") +
                               QString::number(::getpid());
        const int before = m_window->copiesWithoutData;
        PeerProcess raw;
        // rawsend writes WM_COPYDATA with lParam 2, a plain number, and no bytes.
        raw.start({"rawsend", socket, QString::number(qulonglong(m_window->winId())), QString::number(WM_COPYDATA)});
        QByteArray answer;
        QVERIFY(raw.waitLine("", &answer));
        QCOMPARE(answer, QByteArray("REPLY 5"));
        QCOMPARE(m_window->copiesWithoutData, before + 1);
    }

    void peerOfAnotherUserCannotDeliver()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to run a peer under another uid");
        const QString dir = QString::fromLocal8Bit(qgetenv("VELORN_WIN32_RUNTIME_DIR"));
        const QString socket = dir + QStringLiteral("/port-") + QString::number(::getpid());
        QVERIFY(QFile::exists(socket));
        const QByteArray id = QByteArray::number(qulonglong(m_window->winId()));
        // Open the folder and socket so the kernel lets the other user
        // connect: only the port's own credential check stands in the way.
        QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0711) == 0);
        QVERIFY(::chmod(QFile::encodeName(socket).constData(), 0666) == 0);
        // The destructor restores modes 0700 and 0600 on every way out, including an early return
        // from a failed check.
        struct Restore {
            QByteArray d, s;
            ~Restore()
            {
                ::chmod(d.constData(), 0700);
                ::chmod(s.constData(), 0600);
            }
        } restore{QFile::encodeName(dir), QFile::encodeName(socket)};
        const QStringList args{"rawsend", socket, QString::fromLatin1(id), QString::number(peer::Add)};

        const int before = m_window->seen.value(peer::Add);
        {
            PeerProcess sameUser;
            sameUser.start(args);
            QByteArray answer;
            QVERIFY(sameUser.waitLine("", &answer));
            // 42 is 40 + 2, the fixed wParam and lParam that rawSend writes.
            QCOMPARE(answer, QByteArray("REPLY 42"));
        }
        QCOMPARE(m_window->seen.value(peer::Add), before + 1);
        {
            PeerProcess otherUser;
            // The port refuses the other user's connection: rawsend reports CLOSED, and the count
            // below shows the window never saw the message.
            otherUser.start(args, AnotherUser::prefix());
            QByteArray answer;
            QVERIFY(otherUser.waitLine("", &answer));
            QCOMPARE(answer, QByteArray("CLOSED"));
        }
        QCOMPARE(m_window->seen.value(peer::Add), before + 1);
    }
};

WIN32_TEST_MAIN(tst_Win32Messages)
#include "tst_Win32Messages.moc"
