// The log sink runs in a child process per case: its folder, threshold and
// rotation size are read once per process from the environment.
#include "OwnGroups.h"
#include "Scribo.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <thread>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// __PRETTY_FUNCTION__ of a static member and of a const member: the expected results keep the
// "{anonymous}::" scope and drop the return type, the parameters and the const.
struct Foo {
    static std::string method(int) { return scribo::qualifiedFunction(__PRETTY_FUNCTION__); }
    std::string op() const { return scribo::qualifiedFunction(__PRETTY_FUNCTION__); }
};
namespace inner {
// Only the ending of the result is checked, so the text that comes before "inner::tmpl" is left
// open.
template <typename T> std::string tmpl(T) { return scribo::qualifiedFunction(__PRETTY_FUNCTION__); }
}

// Entry point of the child process that main starts for "--child <mode>". Any other mode writes
// nothing and still exits 0.
int childMain(const QString &mode)
{
    if (mode == "lines") {
        // Levels 2, 3 and 5. With no SCRIBO_LEVEL set, all three are expected in the file. With
        // SCRIBO_LEVEL=5, only the level 5 line is.
        SCRIBO_LOG(2, "Velorn", "trace %d", 1);
        SCRIBO_LOG(3, "Velorn", "info %s", "text");
        SCRIBO_LOG(5, "Velorn", "error %d", 5);
        // The test expects this module's file to be "___escape.log": each of '.', '.', '/' becomes
        // '_', so the name cannot lead out of the folder.
        SCRIBO_LOG(3, "../escape", "module name with a path");
        // A second thread, so the file holds two distinct thread ids. join() makes sure its line
        // is logged before the child exits.
        std::thread t([] { SCRIBO_LOG(3, "Velorn", "from a worker"); });
        t.join();
    } else if (mode == "many") {
        // 400 lines of more than 200 bytes each come to over 80,000 bytes of text, about twenty
        // times the 4096-byte limit set by the rotation test. That forces many rotations.
        const std::string filler(200, 'x');
        for (int i = 0; i < 400; ++i)
            SCRIBO_LOG(3, "Velorn", "line %d %s", i, filler.c_str());
    }
    return 0;
}

// Starts this same binary in child mode and returns the log folder's file names in name order. The
// list is empty on timeout or a non-zero exit, so the callers' comparisons then fail. SCRIBO_LEVEL
// and SCRIBO_MAX_BYTES inherited from the parent are removed, so only extraEnv can set them.
QStringList runChild(const QString &mode, const QTemporaryDir &dir, const QStringList &extraEnv = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SCRIBO_DIR", dir.path());
    env.remove("SCRIBO_LEVEL");
    env.remove("SCRIBO_MAX_BYTES");
    for (const QString &kv : extraEnv)
        env.insert(kv.section('=', 0, 0), kv.section('=', 1));
    p.setProcessEnvironment(env);
    p.start(QCoreApplication::applicationFilePath(), {"--child", mode});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return {};
    return QDir(dir.path()).entryList(QDir::Files, QDir::Name);
}

// Returns the file's non-empty lines. The trailing newline adds no entry, and a file that cannot
// be opened gives an empty list.
QStringList readLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

// Runs the "lines" child with SCRIBO_DIR = logDir and its home in home;
// returns what it wrote on standard error.
QByteArray runLinesChild(const QString &logDir, const QString &home, bool *finished)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SCRIBO_DIR", logDir);
    env.insert("HOME", home);
    // With XDG_STATE_HOME removed, the per-user folder is looked for under HOME, at the
    // ".local/state/velorn/log" path the test expects.
    env.remove("XDG_STATE_HOME");
    env.remove("SCRIBO_LEVEL");
    p.setProcessEnvironment(env);
    p.start(QCoreApplication::applicationFilePath(), {"--child", "lines"});
    *finished = p.waitForFinished(20000) && p.exitCode() == 0;
    // A child that does not finish in time, for example one stuck opening a FIFO, is killed. Its
    // stderr is still returned for the failure message.
    if (!*finished)
        p.kill();
    return p.readAllStandardError();
}

} // namespace

class tst_Scribo : public QObject
{
    Q_OBJECT
private slots:
    void qualifiedNames()
    {
        QCOMPARE(QString::fromStdString(Foo::method(1)), QString("{anonymous}::Foo::method"));
        QCOMPARE(QString::fromStdString(Foo().op()), QString("{anonymous}::Foo::op"));
        QVERIFY(QString::fromStdString(inner::tmpl(1)).endsWith("inner::tmpl"));
        // A free function: the return type and the parameter list are dropped, leaving "main".
        QCOMPARE(QString::fromStdString(scribo::qualifiedFunction("int main(int, char**)")), QString("main"));
        QCOMPARE(QString::fromStdString(scribo::qualifiedFunction(
                     "bool Velorn::nativeEventFilter(const QByteArray&, void*, long int*)")),
                 QString("Velorn::nativeEventFilter"));
        // A null signature gives an empty name.
        QCOMPARE(QString::fromStdString(scribo::qualifiedFunction(nullptr)), QString());
    }

    void linesCarryStampThreadLevelAndText()
    {
        QTemporaryDir dir;
        const QStringList files = runChild("lines", dir);
        // One file per module name used in the "lines" child.
        QCOMPARE(files, QStringList({"Velorn.log", "___escape.log"}));
        const QStringList lines = readLines(dir.filePath("Velorn.log"));
        // Three lines from the main thread plus one from the worker.
        QCOMPARE(lines.size(), 4);
        // Captures: 1 is the thread id in brackets, 2 the level digit, 3 a number that is not
        // checked, 4 the function, 5 the text after the comma.
        const QRegularExpression shape(
            R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[(\d+)\] <(\d)> <(\d+)>\t<([^>]+)>,(.*)$)");
        QStringList texts;
        QSet<QString> threads;
        for (const QString &line : lines) {
            const auto m = shape.match(line);
            QVERIFY2(m.hasMatch(), qPrintable(line));
            // Even the worker's line, logged from a lambda inside childMain, is expected to name
            // childMain.
            QVERIFY(m.captured(4).endsWith("childMain"));
            threads.insert(m.captured(1));
            texts << m.captured(2) + ":" + m.captured(5);
        }
        QCOMPARE(texts, QStringList({"2:trace 1", "3:info text", "5:error 5", "3:from a worker"}));
        // Lines from the main thread and from the worker carry different ids.
        QCOMPARE(threads.size(), 2);
    }

    void thresholdFromEnvironment()
    {
        QTemporaryDir dir;
        // The file list is not checked here; only the contents of Velorn.log matter.
        runChild("lines", dir, {"SCRIBO_LEVEL=5"});
        const QStringList lines = readLines(dir.filePath("Velorn.log"));
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().endsWith(",error 5"));
    }

    void rotatesBySizeKeepingFiveOldFiles()
    {
        QTemporaryDir dir;
        const QStringList files = runChild("many", dir, {"SCRIBO_MAX_BYTES=4096"});
        // Exactly five numbered old files next to the current one: older ones beyond .5 are not
        // kept.
        QCOMPARE(files, QStringList({"Velorn.1.log", "Velorn.2.log", "Velorn.3.log", "Velorn.4.log",
                                     "Velorn.5.log", "Velorn.log"}));
        for (const QString &f : files)
            QVERIFY(QFileInfo(dir.filePath(f)).size() < 4096 + 512);
        // The newest line is in the current file, the ones before it in .1.
        QVERIFY(readLines(dir.filePath("Velorn.log")).last().contains("line 399 "));
        QVERIFY(!readLines(dir.filePath("Velorn.1.log")).isEmpty());
    }

    // A folder someone else could have prepared is not used: the lines go to
    // the per-user folder, said once on stderr, and the file a planted link
    // points to stays as it was. In a folder of the user's own, a link or a
    // FIFO in a log file's place is neither followed nor waited on.
    void untrustedFolderOrFileIsNotWrittenThrough_data()
    {
        // "setup" selects how the folder and the log file are prepared. "fallsBack" says whether
        // the lines are expected in the per-user folder instead.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("fallsBack");
        QTest::newRow("another user's folder with a link") << "foreign" << true;
        QTest::newRow("own folder writable by others, with a link") << "open" << true;
        // Judged by the programs' one ownership rule: its own private group
        // may write it, a group someone else is in may not.
        QTest::newRow("own folder writable by its private group, the log file a link") << "private" << false;
        QTest::newRow("own folder writable by a shared group, with a link") << "shared" << true;
        QTest::newRow("own folder, the log file a link") << "link" << false;
        QTest::newRow("own folder, the log file a FIFO") << "fifo" << false;
    }
    // Every row puts a FIFO or a link to outside.txt in Velorn.log's place, then runs the "lines"
    // child. The checks are that outside.txt still reads "precious", that exactly one "Scribo:"
    // message appears on stderr, and where the lines went.
    void untrustedFolderOrFileIsNotWrittenThrough()
    {
        QFETCH(QString, setup);
        QFETCH(bool, fallsBack);
        QTemporaryDir tmp;
        const QString logDir = tmp.filePath("log");
        const QString outside = tmp.filePath("outside.txt");
        const QString home = tmp.filePath("home");
        QVERIFY(QDir().mkpath(logDir) && QDir().mkpath(home));
        QFile out(outside);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("precious\n");
        out.close();
        // The temporary folder is 0700; others must be able to reach the
        // log folder for the "another user" case to mean anything.
        QVERIFY(::chmod(QFile::encodeName(tmp.path()).constData(), 0755) == 0);
        const QByteArray logFile = QFile::encodeName(logDir + "/Velorn.log");
        // Both entries are created before the folder's owner or mode changes, so setting them up
        // never depends on the permissions being tested.
        if (setup == "fifo")
            QVERIFY(::mkfifo(logFile.constData(), 0600) == 0);
        else
            QVERIFY(QFile::link(outside, logDir + "/Velorn.log"));
        if (setup == "foreign") {
            // Only root can give the folder to another user, so this row is skipped otherwise.
            if (::geteuid() != 0)
                QSKIP("needs root to hand the folder to another user");
            const passwd *pw = ::getpwnam("nobody");
            QVERIFY(pw);
            QVERIFY(::lchown(QFile::encodeName(logDir).constData(), pw->pw_uid, pw->pw_gid) == 0);
            QVERIFY(::chmod(QFile::encodeName(logDir).constData(), 0755) == 0);
        } else if (setup == "open") {
            QVERIFY(::chmod(QFile::encodeName(logDir).constData(), 0777) == 0);
        } else if (setup == "private" || setup == "shared") {
            // A row is skipped when the user has no such group (kNone).
            const gid_t gid = setup == "private" ? owngroups::privateGroup() : owngroups::sharedGroup();
            if (gid == owngroups::kNone)
                QSKIP("no such group for this user on this machine");
            // An owner of uid_t(-1) leaves the owner as it is and changes only the group. Mode
            // 0775 then lets that group write.
            QVERIFY(::chown(QFile::encodeName(logDir).constData(), uid_t(-1), gid) == 0);
            QVERIFY(::chmod(QFile::encodeName(logDir).constData(), 0775) == 0);
        }

        bool finished = false;
        const QByteArray err = runLinesChild(logDir, home, &finished);
        QVERIFY2(finished, err.constData());
        QVERIFY(out.open(QIODevice::ReadOnly));
        // Nothing was written through the link.
        QCOMPARE(out.readAll(), QByteArray("precious\n"));
        const QString fallback = home + "/.local/state/velorn/log";
        // Exactly one "Scribo:" message in every row, whether or not the lines fell back.
        QCOMPARE(err.count("Scribo:"), 1);
        if (fallsBack) {
            // The fallback path is named on stderr, holds all four Velorn lines, and grants no
            // write permission to group or others.
            QVERIFY2(err.contains(QFile::encodeName(fallback)), err.constData());
            QCOMPARE(readLines(fallback + "/Velorn.log").size(), 4);
            QCOMPARE(QFileInfo(fallback).permissions() & (QFile::WriteGroup | QFile::WriteOther),
                     QFileDevice::Permissions());
        } else {
            // No fallback folder is created at all.
            QVERIFY(!QFileInfo::exists(fallback));
            // The other module's file in the same folder is written as usual.
            QCOMPARE(readLines(logDir + "/___escape.log").size(), 1);
        }
    }
};

int main(int argc, char **argv)
{
    // The child is dispatched before any QCoreApplication or QTest setup, and only for exactly two
    // arguments.
    if (argc == 3 && QByteArray(argv[1]) == "--child")
        return childMain(QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    tst_Scribo t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_scribo.moc"
