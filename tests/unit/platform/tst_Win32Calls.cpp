// Calls of the Win32 layer that live within one process: command-line
// splitting, INI writing, environment, module names, ShellExecute's choices,
// and messages to the process's own windows.

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <QWidget>

#include <sys/prctl.h>
#include <unistd.h>

#include <windows.h>

#include "Win32Runtime.h"

namespace {


namespace {

// This process's children, zombies included (from every thread's list).
QList<qint64> childrenOfThisProcess()
{
    // Each thread keeps its own children file under /proc/self/task, listing the children that
    // thread started, so every thread is read and the lists are joined; a pid can appear in the
    // result once per thread that lists it.
    QList<qint64> pids;
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(QStringLiteral("/proc/self/task/%1/children").arg(task));
        // A thread can end between the folder listing and this open; it is skipped.
        if (!children.open(QIODevice::ReadOnly))
            continue;
        // simplified() drops the trailing newline and repeated blanks, but an empty file still
        // splits into one empty piece, which the next check skips.
        for (const QByteArray &pid : children.readAll().simplified().split(' '))
            if (!pid.isEmpty())
                pids.append(pid.toLongLong());
    }
    return pids;
}

} // namespace

// Receives the URLs that QDesktopServices hands to a registered handler, in call order, so a test
// can see what was opened without starting a real desktop program.
class UrlSink : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // Named "open" because setUrlHandler is given that method name and calls it by name.
    void open(const QUrl &url) { opened << url; }
};

// Records each native message that reaches the window and answers it with a value built from its
// parameters, so a sender can tell its message arrived and was handled.
class OwnWindow : public QWidget
{
public:
    // Only the handler below appends here, so the list grows only as messages are delivered.
    QList<QPair<UINT, DWORD>> seen; // message and sender pid, in arrival order

protected:
    bool nativeEvent(const QByteArray &eventType, void *message, long *result) override
    {
        // Other event types are left to Qt by returning false.
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG *msg = static_cast<const MSG *>(message);
        // GetMessageSenderProcessId is read while the message is being handled; outside a handler
        // the test expects it to be 0.
        seen << qMakePair(msg->message, GetMessageSenderProcessId());
        *result = long(msg->wParam * 10 + msg->lParam);
        return true;
    }
};

// Empty on purpose: only its address matters, because it lies in the test program's own module and
// is used to look that module up.
void markTestFunction() {}

}

class tst_Win32Calls : public QObject
{
    Q_OBJECT

private slots:
    void splitsCommandLinesAsWindowsDoes_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("args");
        QTest::newRow("blanks separate") << "a b\t c" << QStringList{"a", "b", "c"};
        QTest::newRow("quotes group") << "\"a b\" c" << QStringList{"a b", "c"};
        QTest::newRow("quote inside a word") << "--name=\"x y\" -n 5" << QStringList{"--name=x y", "-n", "5"};
        QTest::newRow("backslashes stay in paths") << "C:\\A\\B c" << QStringList{"C:\\A\\B", "c"};
        // The C++ literal is the text "a\"b" in quotes; a backslash before a quote makes the quote
        // literal, giving the single argument a"b.
        QTest::newRow("escaped quote") << "\"a\\\"b\"" << QStringList{"a\"b"};
        QTest::newRow("backslash before closing quote") << "\"a\\\\\" b" << QStringList{"a\\", "b"};
        QTest::newRow("empty quoted argument") << "\"\" x" << QStringList{"", "x"};
        QTest::newRow("nothing") << "   " << QStringList{};
        // No shell runs: $( ), ; and * split only at blanks.
        QTest::newRow("shell characters are just text") << "$(id);rm -rf *" << QStringList{"$(id);rm", "-rf", "*"};
    }
    void splitsCommandLinesAsWindowsDoes()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, args);
        QCOMPARE(Win32SplitCommandLine(line), args);
    }

    void writesOneIniEntryKeepingTheRest_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");   // "<null>" for a null key
        QTest::addColumn<QString>("value"); // "<null>" for a null value
        QTest::addColumn<QByteArray>("after");
        // With a null before, neither the sub folder nor the file exists, so the write must create
        // both; a new file gets CRLF line ends.
        QTest::newRow("new file") << QByteArray() << "configure" << "global_logout" << "1"
                                  << QByteArray("[configure]\r\nglobal_logout=1\r\n");
        // The section header keeps its stored case, while the key line is rewritten exactly as
        // given ("global_logout=1", without the spaces), and the lines around it stay untouched.
        QTest::newRow("replace, names ignore case")
            << QByteArray("; note\r\n[Other]\r\nx=1\r\n[CONFIGURE]\r\nGlobal_Logout = 0\r\ny=2\r\n")
            << "configure" << "global_logout" << "1"
            << QByteArray("; note\r\n[Other]\r\nx=1\r\n[CONFIGURE]\r\nglobal_logout=1\r\ny=2\r\n");
        // The file uses LF, and the added line keeps LF; the new key goes after the last entry,
        // before the blank line that ends the section.
        QTest::newRow("add to a section, before its blank lines")
            << QByteArray("[a]\nk=v\n\n[b]\nz=1\n") << "a" << "n" << "m" << QByteArray("[a]\nk=v\nn=m\n\n[b]\nz=1\n");
        QTest::newRow("null value removes the key")
            << QByteArray("[a]\r\nk=v\r\nn=m\r\n") << "a" << "k" << "<null>" << QByteArray("[a]\r\nn=m\r\n");
        QTest::newRow("null key removes the section")
            << QByteArray("[a]\r\nk=v\r\n[b]\r\nz=1\r\n") << "a" << "<null>" << "<null>" << QByteArray("[b]\r\nz=1\r\n");
        QTest::newRow("UTF-8 text") << QByteArray() << "s" << "名" << "值" << QByteArray("[s]\r\n名=值\r\n");
    }
    void writesOneIniEntryKeepingTheRest()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QByteArray, after);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("sub/configure.ini"));
        // Only a null before means "no file"; any other value, even an empty one, would be written
        // first.
        if (!before.isNull()) {
            QDir().mkpath(dir.filePath(QStringLiteral("sub")));
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(before);
        }
        // These byte arrays must outlive the call below, because it receives their constData()
        // pointers.
        const QByteArray k = key.toUtf8(), v = value.toUtf8();
        // The Windows form of the path works too.
        const QByteArray path = QString(file).replace(QLatin1Char('/'), QLatin1Char('\\')).toUtf8();
        // The "<null>" marker becomes a real null pointer, which removes a key (null value) or a
        // whole section (null key).
        QVERIFY(WritePrivateProfileStringA(section.toUtf8().constData(), key == "<null>" ? nullptr : k.constData(),
                                           value == "<null>" ? nullptr : v.constData(), path.constData()));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), after);
    }

    void environmentNamesIgnoreCase()
    {
        // PATH is saved here and restored below, so the rest of the process keeps its search path.
        const QByteArray savedPath = qgetenv("PATH");
        qputenv("VelornTestVar", "old");
        // The name differs from the existing one only in case, so it must update the existing
        // variable rather than add a second one.
        QVERIFY(SetEnvironmentVariableW(L"VELORNTESTVAR", L"new"));
        QCOMPARE(qgetenv("VelornTestVar"), QByteArray("new"));
        // No variable under the upper-case spelling is created.
        QVERIFY(!qEnvironmentVariableIsSet("VELORNTESTVAR"));

        // "path" extends the PATH the process already has.
        const QString extended = QString::fromLocal8Bit(savedPath) + QDir::listSeparator() + "/opt/x/tavo";
        // The lower-case name must reach the existing PATH, whose value becomes the old one plus
        // one more folder.
        QVERIFY(SetEnvironmentVariableW(u"path", reinterpret_cast<const char16_t *>(extended.utf16())));
        QCOMPARE(qgetenv("PATH"), extended.toLocal8Bit());
        QVERIFY(!qEnvironmentVariableIsSet("path"));
        qputenv("PATH", savedPath);

        // Deleting by any spelling of the name removes the variable.
        QVERIFY(SetEnvironmentVariableA("velorntestvar", nullptr));
        QVERIFY(!qEnvironmentVariableIsSet("VelornTestVar"));
        // Deleting a variable that no longer exists fails and reports ERROR_ENVVAR_NOT_FOUND.
        QVERIFY(!SetEnvironmentVariableW(L"VelornTestVar", nullptr));
        QCOMPARE(GetLastError(), DWORD(ERROR_ENVVAR_NOT_FOUND));
    }

    void filesAndFoldersTakeEitherSeparator()
    {
        QTemporaryDir dir;
        const QByteArray base = QString(dir.path()).replace(QLatin1Char('/'), QLatin1Char('\\')).toUtf8();
        QVERIFY(CreateDirectoryA(base + "\\CSC", nullptr));
        // A second create of the same folder fails rather than succeeding silently.
        QVERIFY(!CreateDirectoryA(base + "\\CSC", nullptr));
        QCOMPARE(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
        // Folders are not created recursively: a missing parent makes the call fail with
        // ERROR_PATH_NOT_FOUND.
        QVERIFY(!CreateDirectoryA(base + "\\missing\\deeper", nullptr));
        QCOMPARE(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
        QFile file(dir.filePath(QStringLiteral("CSC/global_cfg.cfg")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // The attributes are compared exactly, so a folder must report only
        // FILE_ATTRIBUTE_DIRECTORY and a plain file only FILE_ATTRIBUTE_NORMAL.
        QCOMPARE(GetFileAttributesA(base + "\\CSC"), DWORD(FILE_ATTRIBUTE_DIRECTORY));
        // The path mixes "/" and "\\" on purpose.
        QCOMPARE(GetFileAttributesA(base + "/CSC\\global_cfg.cfg"), DWORD(FILE_ATTRIBUTE_NORMAL));
        QCOMPARE(GetFileAttributesW(QString(dir.path() + "/none").toStdWString().c_str()), INVALID_FILE_ATTRIBUTES);
    }

    void moduleFileNames()
    {
        const QByteArray self = QFile::encodeName(QCoreApplication::applicationFilePath());
        char buf[MAX_PATH] = {};
        // The count returned excludes the terminating NUL, so it equals the path's length.
        QCOMPARE(GetModuleFileNameA(nullptr, buf, sizeof(buf)), DWORD(self.size()));
        QCOMPARE(QByteArray(buf), self);

        char small[5];
        // With a 5-byte buffer the call fills all 5 bytes (4 characters and a NUL), returns the
        // buffer size and sets ERROR_INSUFFICIENT_BUFFER.
        QCOMPARE(GetModuleFileNameA(nullptr, small, sizeof(small)), DWORD(sizeof(small)));
        QCOMPARE(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
        QCOMPARE(QByteArray(small), self.left(4));

        HMODULE module = nullptr;
        QVERIFY(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCSTR>(&markTestFunction), &module));
        QVERIFY(GetModuleFileNameA(module, buf, sizeof(buf)) > 0);
        QCOMPARE(QByteArray(buf), self);
        // qVersion is defined in the Qt Core library, so the module found from its address is that
        // library, not the test program.
        QVERIFY(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&qVersion), &module));
        QVERIFY(GetModuleFileNameA(module, buf, sizeof(buf)) > 0);
        QVERIFY2(QByteArray(buf).contains("libQt5Core"), buf);

        wchar_t wide[MAX_PATH];
        QVERIFY(GetModuleFileNameW(nullptr, wide, MAX_PATH) > 0);
        QCOMPARE(QString::fromWCharArray(wide), QCoreApplication::applicationFilePath());
    }

    // The peer program is copied, linked or replaced according to "where", and only the copy kept
    // in the program's own folder may be started.
    void shellExecuteStartsOnlyProgramsOfTheProgramFolder_data()
    {
        QTest::addColumn<QString>("verb");
        QTest::addColumn<QString>("where");  // "inside", "inside-backslashes", "outside", "link-out", "missing", "data"
        QTest::addColumn<int>("result");     // 42 for success
        // Through Win32OpenProgram: the same rules, with an environment for the child.
        QTest::addColumn<bool>("withEnvironment");
        QTest::newRow("program inside") << "open" << "inside" << 42 << false;
        QTest::newRow("null verb, Windows path form") << "" << "inside-backslashes" << 42 << false;
        QTest::newRow("program outside") << "open" << "outside" << SE_ERR_ACCESSDENIED << false;
        QTest::newRow("link inside to a program outside") << "open" << "link-out" << SE_ERR_ACCESSDENIED << false;
        QTest::newRow("missing") << "open" << "missing" << SE_ERR_FNF << false;
        QTest::newRow("not a program") << "open" << "data" << SE_ERR_NOASSOC << false;
        QTest::newRow("other verb") << "runas" << "inside" << SE_ERR_NOASSOC << false;
        QTest::newRow("environment: program inside") << "open" << "inside" << 42 << true;
        QTest::newRow("environment: Windows path form") << "open" << "inside-backslashes" << 42 << true;
        // Win32OpenProgram returns a bool, so its refusals are mapped to 0 rather than to an
        // SE_ERR code.
        QTest::newRow("environment: program outside") << "open" << "outside" << 0 << true;
        QTest::newRow("environment: link to a program outside") << "open" << "link-out" << 0 << true;
        QTest::newRow("environment: not a program") << "open" << "data" << 0 << true;
    }
    void shellExecuteStartsOnlyProgramsOfTheProgramFolder()
    {
        QFETCH(QString, verb);
        QFETCH(QString, where);
        QFETCH(int, result);
        QFETCH(bool, withEnvironment);
        const QString appDir = QCoreApplication::applicationDirPath();
        const QString peer = appDir + QStringLiteral("/platform_win32_peer");
        QVERIFY(QFile::exists(peer));
        QTemporaryDir outside;
        // This temporary folder sits inside the program folder, so the link, missing and data
        // cases stay within it.
        QTemporaryDir inside(appDir + QStringLiteral("/shell-XXXXXX"));
        const QString out = outside.filePath(QStringLiteral("args.json"));

        QString file = peer;
        if (where == "inside-backslashes") {
            file = QString(peer).replace(QLatin1Char('/'), QLatin1Char('\\'));
        } else if (where == "outside") {
            file = outside.filePath(QStringLiteral("peer"));
            QVERIFY(QFile::copy(peer, file));
        } else if (where == "link-out") {
            QVERIFY(QFile::copy(peer, outside.filePath(QStringLiteral("peer"))));
            file = inside.filePath(QStringLiteral("peer"));
            QVERIFY(QFile::link(outside.filePath(QStringLiteral("peer")), file));
        } else if (where == "missing") {
            file = inside.filePath(QStringLiteral("nothing.exe"));
        } else if (where == "data") {
            file = inside.filePath(QStringLiteral("notes.txt"));
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        // The JSON read back is compared with the four words after the output path, so quoting,
        // the escaped quote and $(id) must all reach the peer unchanged.
        const QByteArray params = "args \"" + out.toUtf8() + "\" one \"two words\" three\\\"q $(id)";
        // A program started now (detached, its own parent gone) becomes a
        // child of this process, where it stays, if only as a zombie, until
        // this process waits for it.
        const QList<qint64> childrenBefore = childrenOfThisProcess();
        // As a subreaper, this process adopts any orphaned descendant, so a program whose own
        // starter has already exited still shows up in the children lists.
        QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
        intptr_t code = 0;
        if (withEnvironment) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("VELORN_PEER_GIVEN"), QStringLiteral("for the child"));
            code = Win32OpenProgram(file, QString::fromUtf8(params), env) ? 42 : 0;
            QVERIFY(!qEnvironmentVariableIsSet("VELORN_PEER_GIVEN"));
        } else {
            const HINSTANCE h = ShellExecuteA(nullptr, verb.isEmpty() ? nullptr : verb.toUtf8().constData(),
                                              file.toUtf8().constData(), params.constData(), nullptr, SW_SHOW);
            // ShellExecute returns an HINSTANCE that carries a code; values above 32 mean success.
            code = reinterpret_cast<intptr_t>(h);
        }
        // Whatever was started has been by the time the call returns.
        QList<qint64> started = childrenOfThisProcess();
        // Only the children that appeared during the call count as started.
        for (qint64 nPid : childrenBefore)
            started.removeAll(nPid);
        // Subreaping is turned off before any check, so a failed check cannot leave it on.
        QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0), 0);
        if (result > 32) {
            QVERIFY(code > 32);
            QCOMPARE(started.size(), 1);
            // The peer runs on its own, so the test polls until its output file has content.
            QTRY_VERIFY(QFile(out).size() > 0);
            QFile f(out);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVariantList wanted({"one", "two words", "three\"q", "$(id)"});
            if (withEnvironment)
                wanted << "given=for the child";
            QCOMPARE(QJsonDocument::fromJson(f.readAll()).array().toVariantList(), wanted);
        } else {
            QCOMPARE(int(code), result);
            QVERIFY2(started.isEmpty(), "a refused program was started");
            QVERIFY(!QFile::exists(out));
        }
    }

    void shellExecuteHandsFoldersAndUrlsToTheDesktop()
    {
        UrlSink sink;
        // Registering handlers for both schemes routes every QDesktopServices open of https and
        // file URLs to the sink.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &sink, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &sink, "open");
        QTemporaryDir folder;
        const std::wstring url = L"https://example.com/help?x=1";
        QVERIFY(reinterpret_cast<intptr_t>(ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOW)) > 32);
        const QByteArray dirText = folder.path().toUtf8();
        // This call uses the plain ShellExecute name with a narrow string, and a folder path
        // instead of a URL.
        QVERIFY(reinterpret_cast<intptr_t>(ShellExecute(nullptr, "open", dirText.constData(), nullptr, nullptr,
                                                        SW_SHOWDEFAULT)) > 32);
        // The handlers are removed before any comparison, so a failed check cannot leave them
        // pointing at the sink on the stack.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(sink.opened.size(), 2);
        QCOMPARE(sink.opened.at(0), QUrl(QStringLiteral("https://example.com/help?x=1")));
        // The test expects the folder to arrive as a file URL built from its path.
        QCOMPARE(sink.opened.at(1), QUrl::fromLocalFile(folder.path()));
    }

    // Messages to the process's own window: sent ones at once, posted ones
    // later and in order, from any thread, with this process as sender.
    void messagesToOwnWindows()
    {
        OwnWindow w;
        w.show();
        const HWND hwnd = reinterpret_cast<HWND>(quintptr(w.winId()));
        QVERIFY(IsWindow(hwnd));
        DWORD owner = 0;
        // GetWindowThreadProcessId is expected to return this process's pid both as its result and
        // through its out parameter.
        QCOMPARE(GetWindowThreadProcessId(hwnd, &owner), DWORD(::getpid()));
        QCOMPARE(owner, DWORD(::getpid()));
        // A null window yields 0 in both places.
        QCOMPARE(GetWindowThreadProcessId(nullptr, &owner), DWORD(0));
        QCOMPARE(owner, DWORD(0));
        QCOMPARE(GetMessageSenderProcessId(), DWORD(0));
        // SendMessage is handled before it returns: 4 * 10 + 2 = 42.
        QCOMPARE(SendMessage(hwnd, WM_USER + 1, 4, 2), LRESULT(42));
        QVERIFY(PostMessage(hwnd, WM_USER + 2, 0, 0));
        QVERIFY(PostMessage(hwnd, WM_USER + 3, 0, 0));
        // The two posted messages have not been handled yet, because no events have been processed
        // since they were posted.
        QCOMPARE(w.seen.size(), 1);
        // QTRY_COMPARE processes events until the posted messages arrive, and they must arrive in
        // posting order.
        QTRY_COMPARE(w.seen.size(), 3);
        QCOMPARE(w.seen.at(1).first, UINT(WM_USER + 2));
        QCOMPARE(w.seen.at(2).first, UINT(WM_USER + 3));
        for (const auto &entry : w.seen)
            QCOMPARE(entry.second, DWORD(::getpid()));

        // Offscreen window ids repeat from process to process: another
        // process's entry under our window's id must not draw a worker
        // thread's message away from our own window.
        const QString strEntry = win32rt::runtimeDir() + QStringLiteral("/win-offscreen-") +
                                 QString::number(quint64(quintptr(hwnd)));
        // The file claims our window id for the parent process's pid, so the message must not be
        // routed to that process.
        QFile entry(strEntry);
        QVERIFY(entry.open(QIODevice::WriteOnly | QIODevice::Truncate));
        entry.write(QByteArray::number(qint64(::getppid())));
        entry.close();
        LRESULT fromThread = 0;
        // SendMessage from another thread must still reach this window and return 7 * 10 + 3 = 73.
        QThread *worker = QThread::create([&] { fromThread = SendMessage(hwnd, WM_USER + 4, 7, 3); });
        worker->start();
        // QTRY_VERIFY keeps processing this thread's events while the worker waits for its answer.
        QTRY_VERIFY(worker->isFinished());
        delete worker;
        // The fake entry is removed before the result is checked, so a failure does not leave it
        // behind.
        QFile::remove(strEntry);
        QCOMPARE(fromThread, LRESULT(73));
    }
};

QTEST_MAIN(tst_Win32Calls)
#include "tst_Win32Calls.moc"
