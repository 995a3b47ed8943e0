// The crash hook, seen from outside: a program that fails in each way the hook
// catches must leave one crash report in the dump folder, have run its
// callback (which leaves a crash record beside the report), and still end by
// the signal that killed it. The next run takes its own records once.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

// Runs the crasher program as a child process, once per failure kind, and inspects what it leaves
// in a fresh temporary folder; the tests depend on the crasher's file name, since reports are
// named after it.
class TestDumpcatch : public QObject
{
    Q_OBJECT
private slots:
    void crashLeavesReport_data();
    void crashLeavesReport();
    void nextRunTakesItsRecordsOnce();

private:
    // The crasher must sit in the test executable's own folder; the first test fails with this
    // path in its message when it is absent.
    static QString crasher() { return QCoreApplication::applicationDirPath() + QStringLiteral("/dumpcatch_crasher"); }
};

void TestDumpcatch::crashLeavesReport_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("folder");   // relative to a fresh temporary folder
    QTest::addColumn<QString>("given");    // the folder text handed to the hook
    QTest::addColumn<bool>("uninit");
    QTest::addColumn<int>("signal"); // 0: ends normally with 42 through the program's own handler
    QTest::addColumn<bool>("report");

    // Rows with an empty given column hand the hook the dump folder path itself. A stack overflow
    // and a callback that calls abort are still expected to end by SIGSEGV and leave one report.
    QTest::newRow("null pointer write") << "segv" << "." << "" << false << SIGSEGV << true;
    QTest::newRow("abort") << "abort" << "." << "" << false << SIGABRT << true;
    QTest::newRow("integer division by zero") << "fpe" << "." << "" << false << SIGFPE << true;
    QTest::newRow("bus error") << "bus" << "." << "" << false << SIGBUS << true;
    QTest::newRow("illegal instruction") << "ill" << "." << "" << false << SIGILL << true;
    QTest::newRow("stack overflow") << "stack" << "." << "" << false << SIGSEGV << true;
    QTest::newRow("callback fails too") << "callbackcrash" << "." << "" << false << SIGSEGV << true;
    // The folder reaches the crasher with backslashes and a trailing separator and does not exist
    // yet, so the row expects the hook to create tmp/dumps/sub on its own.
    QTest::newRow("windows separators, missing folder") << "segv" << "dumps/sub" << "dumps\\sub\\" << false
                                                        << SIGSEGV << true;
    // With the hook removed again, the crasher's own SIGSEGV handler runs and exits normally with
    // 42, and neither a report nor callback.ran may appear.
    QTest::newRow("uninstalled: the earlier handler is back") << "segv" << "." << "" << true << 0 << false;
}

void TestDumpcatch::crashLeavesReport()
{
    QFETCH(QString, how);
    QFETCH(QString, folder);
    QFETCH(QString, given);
    QFETCH(bool, uninit);
    QFETCH(int, signal);
    QFETCH(bool, report);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString dumpDir = QDir(tmp.path()).filePath(folder);
    // Example: for the separators row, arg is "<tmp>/dumps\sub\" while dumpDir, where files are
    // looked for, is "<tmp>/dumps/sub".
    const QString arg = given.isEmpty() ? dumpDir : tmp.path() + QLatin1Char('/') + given;

    QVERIFY2(QFileInfo::exists(crasher()), qPrintable(crasher()));
    QProcess p;
    QStringList args = {arg, how};
    if (uninit)
        args << QStringLiteral("uninit");
    // Seconds taken before the start and after the finish bracket the time that the report writes
    // down.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    p.start(crasher(), args);
    QVERIFY(p.waitForStarted());
    // The pid is read while the process runs; both the report name and its pid line are matched
    // against it.
    const qint64 pid = p.processId();
    QVERIFY(p.waitForFinished(30000));
    const qint64 after = QDateTime::currentSecsSinceEpoch();

    if (signal == 0) {
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 42);
        QVERIFY(QFileInfo::exists(QDir(dumpDir).filePath(QStringLiteral("previous.ran"))));
    } else {
        QCOMPARE(p.exitStatus(), QProcess::CrashExit);
        // On a crash exit QProcess gives the killing signal's number as the exit code, so this
        // proves the child still ended by the signal it failed with.
        QCOMPARE(p.exitCode(), signal);
    }

    const QStringList dumps = QDir(dumpDir).entryList({QStringLiteral("*.dmp")}, QDir::Files);
    // callback.ran is written only by the crasher's callback, so it exists exactly when a report
    // is expected.
    QCOMPARE(QFileInfo::exists(QDir(dumpDir).filePath(QStringLiteral("callback.ran"))), report);
    if (!report) {
        QVERIFY(dumps.isEmpty());
        return;
    }
    QCOMPARE(dumps.size(), 1);
    // Report names have the form dumpcatch_crasher_<pid>_<seconds>.dmp; the captured seconds must
    // equal the number on the time line inside.
    const QRegularExpression nameForm(QStringLiteral("^dumpcatch_crasher_%1_(\\d+)\\.dmp$").arg(pid));
    const QRegularExpressionMatch nameMatch = nameForm.match(dumps.first());
    QVERIFY2(nameMatch.hasMatch(), qPrintable(dumps.first()));

    QFile f(QDir(dumpDir).filePath(dumps.first()));
    // Neither group nor others may hold read permission on the report.
    QCOMPARE(f.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    QVERIFY2(text.contains(QStringLiteral("\npid: %1\n").arg(pid)), qPrintable(text.left(400)));
    // Indexed by signal number as numbered on Linux: 4 SIGILL, 6 SIGABRT, 7 SIGBUS, 8 SIGFPE, 11
    // SIGSEGV; the other slots stay empty because no row expects them.
    const char *names[] = {"", "", "", "", "SIGILL", "", "SIGABRT", "SIGBUS", "SIGFPE", "", "", "SIGSEGV"};
    QVERIFY2(text.contains(QStringLiteral("\nsignal: %1 (%2)\n").arg(signal).arg(QLatin1String(names[signal]))),
             qPrintable(text.left(400)));

    const QRegularExpressionMatch t = QRegularExpression(QStringLiteral("\ntime: (\\d+) \\((\\S+)\\)\n")).match(text);
    QVERIFY(t.hasMatch());
    const qint64 when = t.captured(1).toLongLong();
    QVERIFY(when >= before && when <= after);
    QCOMPARE(t.captured(1), nameMatch.captured(1));
    // The bracketed part must be that same instant written in UTC, in ISO form ending in Z.
    QCOMPARE(t.captured(2), QDateTime::fromSecsSinceEpoch(when, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddThh:mm:ssZ")));

    // The backtrace names the failing program's frames, and the memory map follows it.
    const int bt = text.indexOf(QStringLiteral("\nbacktrace:\n"));
    const int maps = text.indexOf(QStringLiteral("\nmaps:\n"));
    // bt > 0 also requires that the backtrace heading is not at the very start of the text.
    QVERIFY(bt > 0 && maps > bt);
    QVERIFY2(text.mid(bt, maps - bt).contains(QStringLiteral("dumpcatch_crasher")), qPrintable(text.mid(bt, 600)));
    QVERIFY(text.mid(maps).contains(QStringLiteral("dumpcatch_crasher")));

    // The callback's record lies beside the report, for the owner only.
    QFile record(f.fileName() + QStringLiteral(".rec"));
    QCOMPARE(record.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    QVERIFY(record.open(QIODevice::ReadOnly));
    // The record holds exactly the callback's text followed by one line feed.
    QCOMPARE(record.readAll(), QByteArray("module=Crasher\n"));
}

// One real crash leaves one report and its record. Planted records then show which records a later
// take run prints and removes, and which it leaves.
void TestDumpcatch::nextRunTakesItsRecordsOnce()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QDir dir(tmp.path());
    QProcess p;
    p.start(crasher(), {tmp.path(), QStringLiteral("segv")});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitStatus(), QProcess::CrashExit);
    const QStringList dumps = dir.entryList({QStringLiteral("*.dmp")}, QDir::Files);
    QCOMPARE(dumps.size(), 1);

    // Writes a file straight into the dump folder, reporting false unless it opens and every byte
    // is written.
    auto plant = [&](const QString &strName, const QByteArray &text) {
        QFile f(dir.filePath(strName));
        return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
    };
    // Another program's record, a record that is a link, one that is no
    // single line of text, and one whose report is gone.
    QVERIFY(plant(QStringLiteral("other_1_1.dmp.rec"), "module=Other\n"));
    // The link's target lies outside the dump folder; take must remove the link without reading or
    // changing the target.
    QTemporaryDir outside;
    QFile secret(outside.filePath(QStringLiteral("secret")));
    QVERIFY(secret.open(QIODevice::WriteOnly) && secret.write("module=Secret\n") > 0);
    secret.close();
    QVERIFY(QFile::link(secret.fileName(), dir.filePath(QStringLiteral("dumpcatch_crasher_1_1.dmp.rec"))));
    // The control byte makes this record no single line of text, so it is removed and nothing of
    // it is printed.
    QVERIFY(plant(QStringLiteral("dumpcatch_crasher_2_2.dmp.rec"), "module=\x01x\n"));
    // A well-formed record of this program with no report beside it is printed with an empty
    // report path.
    QVERIFY(plant(QStringLiteral("dumpcatch_crasher_3_3.dmp.rec"), "module=Crasher\n"));

    p.start(crasher(), {tmp.path(), QStringLiteral("take")});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    // Print order is not fixed, so lines are sorted; the line with an empty path after the tab
    // sorts first.
    QStringList taken = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    taken.sort();
    QCOMPARE(taken, (QStringList{QStringLiteral("module=Crasher\t"),
                                 QStringLiteral("module=Crasher\t") + dir.filePath(dumps.first())}));
    // QDir::System also lists broken links, so only the other program's record may be left in the
    // folder.
    QCOMPARE(dir.entryList({QStringLiteral("*.rec")}, QDir::Files | QDir::System),
             QStringList{QStringLiteral("other_1_1.dmp.rec")});
    QVERIFY(secret.open(QIODevice::ReadOnly));
    QCOMPARE(secret.readAll(), QByteArray("module=Secret\n"));

    // Taken once: the next run finds nothing.
    p.start(crasher(), {tmp.path(), QStringLiteral("take")});
    QVERIFY(p.waitForFinished(30000));
    // A second take run finds none of the removed records and prints nothing.
    QCOMPARE(p.readAllStandardOutput(), QByteArray());
}

QTEST_GUILESS_MAIN(TestDumpcatch)
#include "tst_dumpcatch.moc"
