// Applying unpacked versions over an installed application, oldest first,
// with everything put back when one step fails.
#include "PatchApply.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Makes the parent folders first; permissions are set only when some are given, otherwise the file
// keeps the defaults it was created with.
void put(const QString &strPath, const QByteArray &baData, QFile::Permissions perms = QFile::Permissions())
{
    QDir().mkpath(QFileInfo(strPath).absolutePath());
    QFile f(strPath);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(baData);
    f.close();
    if (perms)
        f.setPermissions(perms);
}

QByteArray read(const QString &strPath)
{
    QFile f(strPath);
    // An unreadable or absent file gives "<missing>", so a failed comparison shows which path was
    // not there.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Every file below a folder with its contents.
QMap<QString, QByteArray> tree(const QString &strDir)
{
    QMap<QString, QByteArray> out;
    // Only files, hidden ones included, are listed, keyed by their path relative to strDir; empty
    // folders never appear, which is why the tests check "fresh" on its own.
    QDirIterator it(strDir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString strPath = it.next();
        out.insert(QDir(strDir).relativeFilePath(strPath), read(strPath));
    }
    return out;
}

} // namespace

class TestPatchApply : public QObject
{
    Q_OBJECT

private slots:
    void versionsInOrder();
    void failureUndoesEverything_data();
    void failureUndoesEverything();
    void undoThatFailsKeepsTheBackupForTheNextStart();
    void versionText_data();
    void versionText();
    void inside_data();
    void inside();
};

void TestPatchApply::versionsInOrder()
{
    QTemporaryDir dir;
    const QString strTarget = dir.filePath(QStringLiteral("app"));
    put(strTarget + QStringLiteral("/Monitor.exe"), "old program", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    put(strTarget + QStringLiteral("/keep.txt"), "untouched");
    put(strTarget + QStringLiteral("/lib/a.so"), "old lib");
    const QString strV1 = dir.filePath(QStringLiteral("v1"));
    const QString strV2 = dir.filePath(QStringLiteral("v2"));
    put(strV1 + QStringLiteral("/Monitor.exe"), "program 1", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    put(strV1 + QStringLiteral("/lib/a.so"), "lib 1");
    put(strV1 + QStringLiteral("/new/deep/b.txt"), "new in 1");
    put(strV2 + QStringLiteral("/Monitor.exe"), "program 2", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QList<QPair<int, int>> steps;
    QString strWhy;
    const QString strBackup = dir.filePath(QStringLiteral("backup"));
    // Versions are applied in list order, so a file shipped by both v1 and v2 ends with v2's
    // contents; the callback gets the version's index counted from 1 and its progress in
    // thousandths.
    QVERIFY2(PatchApply::apply(strTarget, {strV1, strV2}, strBackup,
                               [&](int nIdx, int nPermille) { steps.append({nIdx, nPermille}); }, &strWhy),
             qPrintable(strWhy));
    // keep.txt is shipped by no version and stays, and lib/a.so keeps v1's contents because v2
    // does not ship it.
    QCOMPARE(tree(strTarget), (QMap<QString, QByteArray>{{"Monitor.exe", "program 2"},
                                                         {"keep.txt", "untouched"},
                                                         {"lib/a.so", "lib 1"},
                                                         {"new/deep/b.txt", "new in 1"}}));
    QVERIFY(QFileInfo(strTarget + QStringLiteral("/Monitor.exe")).isExecutable());
    // A successful apply removes its backup.
    QVERIFY(!QFileInfo::exists(strBackup));
    QVERIFY(steps.contains({1, 1000}));
    QCOMPARE(steps.last(), (QPair<int, int>(2, 1000)));
}

void TestPatchApply::failureUndoesEverything_data()
{
    QTest::addColumn<QString>("blocker");
    // The last version ships "z/file" (sorted after everything it changed
    // before), and the target holds something there that must not be replaced.
    QTest::newRow("folder where a file goes") << "folder";
    QTest::newRow("link where a file goes") << "link";
    QTest::newRow("link on the way") << "parent link";
    QTest::newRow("version folder missing") << "missing version";
    // Everything in place, but what was installed cannot be recorded.
    QTest::newRow("record refused") << "record";
}

void TestPatchApply::failureUndoesEverything()
{
    QFETCH(QString, blocker);
    QTemporaryDir dir;
    const QString strTarget = dir.filePath(QStringLiteral("app"));
    const QString strOutside = dir.filePath(QStringLiteral("outside"));
    put(strTarget + QStringLiteral("/a.txt"), "old a");
    put(strTarget + QStringLiteral("/sub/b.txt"), "old b");
    put(strOutside + QStringLiteral("/victim"), "outside");
    const QString strV1 = dir.filePath(QStringLiteral("v1"));
    const QString strV2 = dir.filePath(QStringLiteral("v2"));
    put(strV1 + QStringLiteral("/a.txt"), "new a");
    put(strV1 + QStringLiteral("/fresh/c.txt"), "new c");
    put(strV2 + QStringLiteral("/sub/b.txt"), "new b");
    QStringList versions{strV1, strV2};
    // Each blocker is placed in the target or the version list before the "before" snapshot, so it
    // is part of what must come back unchanged.
    if (blocker == QLatin1String("folder")) {
        put(strV2 + QStringLiteral("/z/file"), "x");
        QDir().mkpath(strTarget + QStringLiteral("/z/file/inner"));
    } else if (blocker == QLatin1String("link")) {
        put(strV2 + QStringLiteral("/z/file"), "x");
        QDir().mkpath(strTarget + QStringLiteral("/z"));
        // z/file is a link to a file outside the target; writing through it would change
        // outside/victim.
        QVERIFY(QFile::link(strOutside + QStringLiteral("/victim"), strTarget + QStringLiteral("/z/file")));
    } else if (blocker == QLatin1String("parent link")) {
        put(strV2 + QStringLiteral("/z/victim"), "x");
        // The folder z is itself a link to outside, so writing v2's z/victim through it would
        // overwrite outside/victim.
        QVERIFY(QFile::link(strOutside, strTarget + QStringLiteral("/z")));
    } else if (blocker == QLatin1String("missing version")) {
        // v3 is never created, so the last version in the list has no folder.
        versions << dir.filePath(QStringLiteral("v3"));
    }
    const QMap<QString, QByteArray> before = tree(strTarget);

    QString strWhy;
    const QString strBackup = dir.filePath(QStringLiteral("backup"));
    int nCommits = 0;
    QMap<QString, QByteArray> atCommit;
    // Records how often it is asked and what the target holds then, and refuses with a reason that
    // must come back unchanged in strWhy.
    const PatchApply::Commit commit = [&](QString *pstrWhy) {
        ++nCommits;
        atCommit = tree(strTarget);
        *pstrWhy = QStringLiteral("the destination is read-only");
        return false;
    };
    // Only the "record" row passes a Commit; the other rows pass an empty one and fail before any
    // would be asked.
    QVERIFY(!PatchApply::apply(strTarget, versions, strBackup, PatchApply::Progress(), &strWhy, nullptr,
                               blocker == QLatin1String("record") ? commit : PatchApply::Commit()));
    QVERIFY(!strWhy.isEmpty());
    if (blocker == QLatin1String("record")) {
        // Asked once, with every file of every version in place.
        QCOMPARE(nCommits, 1);
        QCOMPARE(atCommit, (QMap<QString, QByteArray>{{"a.txt", "new a"}, {"fresh/c.txt", "new c"}, {"sub/b.txt", "new b"}}));
        QCOMPARE(strWhy, QStringLiteral("the destination is read-only"));
    }
    QCOMPARE(tree(strTarget), before);
    // fresh/ was created by v1 and must be removed again, not only emptied; tree() alone would not
    // notice an empty folder.
    QVERIFY(!QFileInfo::exists(strTarget + QStringLiteral("/fresh")));
    QCOMPARE(read(strOutside + QStringLiteral("/victim")), QByteArray("outside"));
    QVERIFY(!QFileInfo::exists(strBackup));
}

// Putting the files back can fail too (here the replaced file's place is
// taken by a folder while the record is written): the apply says so, never
// that all is as it was, and keeps its backup and journal; the next start
// tries the undo again, says again that it could not while the cause stays,
// and puts everything back once it can. A journal others could have written
// is never acted on.
void TestPatchApply::undoThatFailsKeepsTheBackupForTheNextStart()
{
    QTemporaryDir dir;
    const QString strTarget = dir.filePath(QStringLiteral("app"));
    put(strTarget + QStringLiteral("/a.txt"), "old a");
    const QString strV1 = dir.filePath(QStringLiteral("v1"));
    put(strV1 + QStringLiteral("/a.txt"), "new a");
    put(strV1 + QStringLiteral("/fresh/c.txt"), "new c");
    const QString strBackup = dir.filePath(QStringLiteral("backup-1"));
    // Removes the replaced file and puts a folder in its place, so the backup of a.txt cannot be
    // moved back while that folder stays.
    const PatchApply::Commit commit = [&](QString *pstrWhy) {
        QFile::remove(strTarget + QStringLiteral("/a.txt"));
        put(strTarget + QStringLiteral("/a.txt/in the way"), "x");
        *pstrWhy = QStringLiteral("the destination is read-only");
        return false;
    };
    QString strWhy;
    // The 1 and "1.0.1" are passed with the apply for the later recover to be asked about; the
    // result is UndoFailed rather than a plain failure.
    QCOMPARE(PatchApply::run(strTarget, {strV1}, strBackup, 1, QStringLiteral("1.0.1"), PatchApply::Progress(), &strWhy,
                             nullptr, commit),
             PatchApply::UndoFailed);
    QVERIFY2(strWhy.contains(QStringLiteral("putting the files back failed too")), qPrintable(strWhy));
    QCOMPARE(read(strBackup + QStringLiteral("/a.txt")), QByteArray("old a"));
    // The journal is looked for in the folder that holds the backup, not in the backup itself.
    QVERIFY(PatchApply::hasJournal(dir.path()));

    // Answers false for whatever id and version it is asked about.
    const PatchApply::IsRecorded notRecorded = [](int, const QString &) { return false; };
    QString strReport;
    // While the folder still blocks a.txt, the recover fails again, keeps the journal, and its
    // report must not say the target is as it was.
    QCOMPARE(PatchApply::recover(strBackup, dir.path(), notRecorded, &strReport), PatchApply::NotPutBack);
    QVERIFY2(strReport.contains(QStringLiteral("could not be undone")) && !strReport.contains(QStringLiteral("as it was")),
             qPrintable(strReport));
    QVERIFY(PatchApply::hasJournal(dir.path()));

    // Written by others, it is left alone.
    const QString strJournal = strBackup + QStringLiteral(".journal");
    const QFile::Permissions perms = QFileInfo(strJournal).permissions();
    QVERIFY(QFile::setPermissions(strJournal, perms | QFileDevice::WriteOther));
    // Once others may write the journal, recover refuses it without touching anything, and the
    // backup still holds "old a"; the original permissions are put back afterwards so the last
    // recover can trust it.
    QCOMPARE(PatchApply::recover(strBackup, dir.path(), notRecorded, &strReport), PatchApply::Untrusted);
    QVERIFY(QFile::setPermissions(strJournal, perms));
    QCOMPARE(read(strBackup + QStringLiteral("/a.txt")), QByteArray("old a"));

    QVERIFY(QDir(strTarget + QStringLiteral("/a.txt")).removeRecursively());
    // With the blocking folder gone, the undo succeeds: the target is back to its one old file,
    // the files v1 added are gone, and the journal and backup are both removed.
    QCOMPARE(PatchApply::recover(strBackup, dir.path(), notRecorded, &strReport), PatchApply::PutBack);
    QVERIFY2(strReport.contains(QStringLiteral("undone from its backup")), qPrintable(strReport));
    QCOMPARE(tree(strTarget), (QMap<QString, QByteArray>{{"a.txt", "old a"}}));
    QVERIFY(!QFileInfo::exists(strTarget + QStringLiteral("/fresh")));
    QVERIFY(!PatchApply::hasJournal(dir.path()));
    QVERIFY(!QFileInfo::exists(strBackup));
}

void TestPatchApply::versionText_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("text");
    QTest::newRow("four parts") << 1020304 << "1.2.3.4";
    QTest::newRow("three parts") << 10203 << "1.2.3";
    QTest::newRow("trailing zero") << 20300 << "2.3.0";
    QTest::newRow("two digits first") << 100001 << "10.0.1";
    // 110 has only one two-digit group after the first digit: 1|10, giving "1.10".
    QTest::newRow("two parts") << 110 << "1.10";
    QTest::newRow("one part") << 7 << "7";
}

void TestPatchApply::versionText()
{
    QFETCH(int, number);
    QFETCH(QString, text);
    QCOMPARE(PatchApply::verIntToStr(number), text);
}

void TestPatchApply::inside_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("inside");
    // A path that does not exist is never inside; whether it would be tells
    // a missing download from one elsewhere.
    QTest::addColumn<bool>("wouldBe");
    // isInside is true only for a path that exists below root; wouldBeInside also counts a missing
    // path whose place is below root.
    QTest::newRow("file below") << "root/v/files" << true << true;
    QTest::newRow("the folder itself") << "root" << false << false;
    // "rootless" starts with the letters "root" but is not below it, so the match is made on whole
    // path parts, not on text.
    QTest::newRow("same prefix") << "rootless/x" << false << false;
    QTest::newRow("dot-dot out") << "root/../rootless/x" << false << false;
    // root/out is a link to rootless, so a path through it counts as outside even though its text
    // begins with root/.
    QTest::newRow("link out") << "root/out/x" << false << false;
    // root/none does not exist, so it is not inside, but it would be, which tells a download that
    // is missing from one that lies elsewhere.
    QTest::newRow("missing") << "root/none" << false << true;
    QTest::newRow("missing, deeper") << "root/none/files" << false << true;
    QTest::newRow("missing behind a link out") << "root/out/none" << false << false;
    QTest::newRow("missing elsewhere") << "rootless/none" << false << false;
    QTest::newRow("missing, dot-dot out") << "root/../rootless/none" << false << false;
}

void TestPatchApply::inside()
{
    QFETCH(QString, path);
    QFETCH(bool, inside);
    QFETCH(bool, wouldBe);
    QTemporaryDir dir;
    put(dir.filePath(QStringLiteral("root/v/files/f")), "x");
    put(dir.filePath(QStringLiteral("rootless/x")), "x");
    // The link root/out points at the sibling folder rootless, for the "link out" rows.
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("rootless")), dir.filePath(QStringLiteral("root/out"))));
    QCOMPARE(PatchApply::isInside(dir.filePath(path), dir.filePath(QStringLiteral("root"))), inside);
    QCOMPARE(PatchApply::wouldBeInside(dir.filePath(path), dir.filePath(QStringLiteral("root"))), wouldBe);
}

QTEST_GUILESS_MAIN(TestPatchApply)
#include "tst_patch_apply.moc"
