// The named mutex between processes: one holder at a time, free again when
// the holder dies, even while a child it started still runs; machine-wide
// names shared by every user, per-user names by the user's processes only.

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <csignal>
#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "AnotherUser.h"
#include "PeerProcess.h"
#include <Win32Port.h>
#include <windows.h>

class tst_Win32Mutex : public QObject
{
    Q_OBJECT

private slots:
    void heldMutexRefusesOthersUntilHolderDies_data()
    {
        QTest::addColumn<bool>("withChild");
        QTest::newRow("holder alone") << false;
        QTest::newRow("holder started a child that outlives it") << true;
    }
    void heldMutexRefusesOthersUntilHolderDies()
    {
        QFETCH(bool, withChild);
        const std::wstring name = withChild ? L"Global\\QvClientVelornChild" : L"Global\\QvClientVelorn";
        const QString qname = QString::fromStdWString(name);

        PeerProcess holder;
        holder.start(withChild ? QStringList{"mutex", qname, "child"} : QStringList{"mutex", qname});
        QVERIFY(holder.waitLine("HELD"));
        qint64 child = 0;
        if (withChild) {
            QByteArray pid;
            QVERIFY(holder.waitLine("CHILD ", &pid));
            child = pid.toLongLong();
            QVERIFY(child > 0);
        }
        struct ChildKiller {
            qint64 pid;
            ~ChildKiller()
            {
                if (pid > 0)
                    ::kill(pid_t(pid), SIGKILL);
            }
        } killer{child};

        // Held elsewhere: the handle comes back, owning nothing.
        HANDLE mine = CreateMutexW(nullptr, TRUE, name.c_str());
        QVERIFY(mine);
        QCOMPARE(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
        QVERIFY(!ReleaseMutex(mine));
        QVERIFY(CloseHandle(mine));
        {
            PeerProcess second;
            second.start({"mutex", qname});
            QVERIFY(second.waitLine("BUSY"));
        }

        holder.killHard();
        if (withChild)
            QCOMPARE(::kill(pid_t(child), 0), 0);

        mine = CreateMutexW(nullptr, TRUE, name.c_str());
        QVERIFY(mine);
        QCOMPARE(GetLastError(), DWORD(ERROR_SUCCESS));
        {
            PeerProcess third;
            third.start({"mutex", qname});
            QVERIFY(third.waitLine("BUSY"));
        }
        // Released without closing: free for the next one at once.
        QVERIFY(ReleaseMutex(mine));
        {
            PeerProcess fourth;
            fourth.start({"mutex", qname});
            QVERIFY(fourth.waitLine("HELD"));
        }
        QVERIFY(CloseHandle(mine));
        QVERIFY(!CloseHandle(mine));
        QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    }

    // Different names never meet: not across the two kinds, not through
    // characters a file or socket name treats specially, not when too long
    // for a socket name. Only per-user names leave a file, inside the private
    // runtime folder; programs of another scope do not see the locks at all.
    void namesNeverMeet()
    {
        const QDir runtime(QString::fromLocal8Bit(qgetenv("VELORN_WIN32_RUNTIME_DIR")));
        const QString strLong = QStringLiteral("Global\\") + QString(150, QLatin1Char('n'));
        const QStringList global{"Global\\QvClientVelorn", "Global\\../escape", "Global\\a/b", "Global\\a%2Fb",
                                 "Global\\名字", strLong, strLong + QLatin1Char('2')};
        const QStringList perUser{"Local\\PerUser", "../escape", "a/b", "a%2Fb", ".hidden", "名字"};
        const QStringList before = runtime.entryList(QDir::Files | QDir::Hidden | QDir::System);
        QList<HANDLE> handles;
        for (const QString &name : global + perUser) {
            HANDLE h = CreateMutexA(nullptr, TRUE, name.toUtf8().constData());
            QVERIFY2(h, qPrintable(name));
            QVERIFY2(GetLastError() == ERROR_SUCCESS, qPrintable(name));
            handles << h;
        }
        QStringList added = runtime.entryList(QDir::Files | QDir::Hidden | QDir::System);
        for (const QString &file : before)
            added.removeOne(file);
        QCOMPARE(added.size(), perUser.size());
        for (const QString &file : added)
            QVERIFY2(QRegExp(QStringLiteral("mutex-[A-Za-z0-9_%-][A-Za-z0-9._%-]*\\.lock")).exactMatch(file),
                     qPrintable(file));
        QVERIFY(!QFile::exists(runtime.absoluteFilePath(QStringLiteral("../escape.lock"))));

        // Held for every other process of this scope, free in another one.
        for (const QString &name : {global.first(), strLong, perUser.first()}) {
            PeerProcess same;
            same.start({"mutex", name});
            QVERIFY2(same.waitLine("BUSY"), qPrintable(name));
        }
        PeerProcess otherScope;
        otherScope.start({"mutex", global.first()}, {"env", "VELORN_MUTEX_TEST_SCOPE=another run"});
        QVERIFY(otherScope.waitLine("HELD"));

        for (HANDLE h : handles)
            QVERIFY(CloseHandle(h));

        // An unnamed mutex is private to the process and always new.
        HANDLE unnamed = CreateMutexW(nullptr, FALSE, static_cast<LPCWSTR>(nullptr));
        QVERIFY(unnamed);
        QCOMPARE(GetLastError(), DWORD(ERROR_SUCCESS));
        QVERIFY(CloseHandle(unnamed));
    }

    // A machine-wide name is one for every user: held by another user, it is
    // busy here; that user's holder killed, it is free at once, and nothing
    // is left behind that would need removing.
    void machineWideNameAcrossUsers()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to run a peer as another user");
        const QStringList asOther = AnotherUser::prefix();
        const std::wstring name = L"Global\\AcrossUsers";
        const QString qname = QString::fromStdWString(name);

        PeerProcess other;
        other.start({"mutex", qname}, asOther);
        QVERIFY(other.waitLine("HELD"));
        HANDLE mine = CreateMutexW(nullptr, TRUE, name.c_str());
        QVERIFY(mine);
        QCOMPARE(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
        QVERIFY(CloseHandle(mine));

        other.killHard();
        mine = CreateMutexW(nullptr, TRUE, name.c_str());
        QVERIFY(mine);
        QCOMPARE(GetLastError(), DWORD(ERROR_SUCCESS));
        {
            PeerProcess otherAgain;
            otherAgain.start({"mutex", qname}, asOther);
            QVERIFY(otherAgain.waitLine("BUSY"));
        }
        QVERIFY(CloseHandle(mine));
        PeerProcess otherLast;
        otherLast.start({"mutex", qname}, asOther);
        QVERIFY(otherLast.waitLine("HELD"));
    }

    // Whoever finds a machine-wide name held can learn from the kernel which
    // process holds it, whichever user runs it; a name bound by something
    // that does not answer is told apart from a free one.
    void holderOfMachineWideName_data()
    {
        QTest::addColumn<bool>("asOther");
        QTest::newRow("this user's holder") << false;
        QTest::newRow("another user's holder") << true;
    }
    void holderOfMachineWideName()
    {
        QFETCH(bool, asOther);
        if (asOther && ::geteuid() != 0)
            QSKIP("needs root to run a peer as another user");
        const QString name = QStringLiteral("Global\\AskedHolder");
        PeerProcess holder;
        holder.start({"mutex", name}, asOther ? AnotherUser::prefix() : QStringList());
        QVERIFY(holder.waitLine("HELD"));
        // setpriv becomes the peer: the same process.
        const qint64 nHolder = holder.pid();
        // Asked several times: the holder takes each question off its queue.
        for (int i = 0; i < 40; ++i) {
            Win32MutexHolder who;
            QVERIFY2(Win32MutexHolderOf(name, &who), qPrintable(QString::number(i)));
            QCOMPARE(who.pid, nHolder);
            QCOMPARE(who.uid, asOther ? qint64(AnotherUser::kUid) : qint64(::geteuid()));
            QCOMPARE(who.name, QStringLiteral("platform_win32_"));
            QCOMPARE(who.executable, QFileInfo(PeerProcess::program()).canonicalFilePath());
            QVERIFY(!who.silent);
        }
        holder.killHard();
        Win32MutexHolder none;
        QVERIFY(!Win32MutexHolderOf(name, &none));
        QVERIFY(!none.silent);
        QCOMPARE(none.pid, qint64(0));

        // Bound, never listening: no holder to ask.
        const QByteArray scope = QCryptographicHash::hash(qgetenv("VELORN_MUTEX_TEST_SCOPE"),
                                                          QCryptographicHash::Sha256).toHex().left(16);
        const QByteArray abstract = "velorn-mutex/" + scope + "/Global%5CAskedHolder";
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr;
        std::memset(&addr, 0, sizeof(addr));
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path + 1, abstract.constData(), size_t(abstract.size()));
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&addr),
                        socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(abstract.size()))),
                 0);
        HANDLE h = CreateMutexW(nullptr, TRUE, name.toStdWString().c_str());
        QCOMPARE(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
        CloseHandle(h);
        Win32MutexHolder silent;
        QVERIFY(!Win32MutexHolderOf(name, &silent));
        QVERIFY(silent.silent);
        ::close(fd);
        // Per-user names have no holder to ask.
        QVERIFY(!Win32MutexHolderOf(QStringLiteral("Local\\AskedHolder"), &silent));
    }

    // The process that made the socket listen handed it to a child and
    // ended: the kernel still gives its pid, which may name another process
    // by now; it is reported as ended, with nothing read from that pid.
    void holderThatHandedTheNameOnAndEnded()
    {
        const QString name = QStringLiteral("Global\\HandedOn");
        const QByteArray scope = QCryptographicHash::hash(qgetenv("VELORN_MUTEX_TEST_SCOPE"),
                                                          QCryptographicHash::Sha256).toHex().left(16);
        const QByteArray abstract = "velorn-mutex/" + scope + "/Global%5CHandedOn";
        int fds[2];
        QCOMPARE(::pipe(fds), 0);
        const pid_t taker = ::fork();
        QVERIFY(taker >= 0);
        if (taker == 0) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr;
            std::memset(&addr, 0, sizeof(addr));
            addr.sun_family = AF_UNIX;
            std::memcpy(addr.sun_path + 1, abstract.constData(), size_t(abstract.size()));
            if (::bind(fd, reinterpret_cast<sockaddr *>(&addr),
                       socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(abstract.size()))) != 0
                || ::listen(fd, 4) != 0)
                ::_exit(1);
            const pid_t keeper = ::fork();
            if (keeper == 0) {
                for (;;)
                    ::pause();
            }
            ::_exit(::write(fds[1], &keeper, sizeof(keeper)) == sizeof(keeper) ? 0 : 1);
        }
        ::close(fds[1]);
        pid_t keeper = 0;
        const bool bRead = ::read(fds[0], &keeper, sizeof(keeper)) == sizeof(keeper);
        ::close(fds[0]);
        int status = 0;
        QCOMPARE(::waitpid(taker, &status, 0), taker);
        QVERIFY(bRead && keeper > 0);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);

        Win32MutexHolder who;
        const bool bAnswered = Win32MutexHolderOf(name, &who);
        ::kill(keeper, SIGKILL);
        QVERIFY(bAnswered);
        QVERIFY(who.ended);
        QCOMPARE(who.pid, qint64(0));
        QCOMPARE(who.uid, qint64(::geteuid()));
        QVERIFY(who.name.isEmpty());
        QVERIFY(who.executable.isEmpty());
        QVERIFY(!who.silent);
    }

    // Names and paths another process chose, as a log line or a message box
    // shows them: nothing in them starts a line or turns the text around.
    void printableText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("printable");
        QTest::newRow("plain") << QStringLiteral("Velorn.exe") << QStringLiteral("Velorn.exe");
        QTest::newRow("Chinese") << QStringLiteral("云直播助手") << QStringLiteral("云直播助手");
        QTest::newRow("newline") << QStringLiteral("a\nb") << QStringLiteral("a\\nb");
        QTest::newRow("carriage return and tab") << QStringLiteral("a\r\tb") << QStringLiteral("a\\r\\tb");
        QTest::newRow("backslash") << QStringLiteral("a\\nb") << QStringLiteral("a\\\\nb");
        QTest::newRow("escape sequence") << QStringLiteral("\x1b[2Jx") << QStringLiteral("\\x{1b}[2Jx");
        QTest::newRow("right-to-left override") << QStringLiteral("exe.\u202Egnp") << QStringLiteral("exe.\\x{202e}gnp");
        QTest::newRow("line separator") << QStringLiteral("a\u2028b") << QStringLiteral("a\\x{2028}b");
        QTest::newRow("next line") << QStringLiteral("a\u0085b") << QStringLiteral("a\\x{85}b");
    }
    void printableText()
    {
        QFETCH(QString, text);
        QFETCH(QString, printable);
        QCOMPARE(Win32PrintableText(text), printable);
    }
};

WIN32_TEST_MAIN(tst_Win32Mutex)
#include "tst_Win32Mutex.moc"
