// The one writer for files the programs rewrite: replaces regular files of the
// user atomically and refuses everything it could be tricked into replacing.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "AnotherUser.h"
#include "OwnGroups.h"
#include "SafeWrite.h"

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void writePlain(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

mode_t modeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

}

class TstSafeWrite : public QObject
{
    Q_OBJECT

private slots:
    void replacesOwnFiles_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<int>("oldMode");
        QTest::addColumn<int>("requested");
        QTest::addColumn<int>("expected");
        QTest::newRow("new file") << false << 0 << SafeWriteKeepMode << 0644;
        QTest::newRow("new owner-only file") << false << 0 << 0600 << 0600;
        QTest::newRow("existing keeps its mode") << true << 0640 << SafeWriteKeepMode << 0640;
        QTest::newRow("existing made owner-only") << true << 0644 << 0600 << 0600;
    }
    void replacesOwnFiles()
    {
        QFETCH(bool, exists);
        QFETCH(int, oldMode);
        QFETCH(int, requested);
        QFETCH(int, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Config.ini"));
        if (exists) {
            writePlain(path, "old contents that are longer than the new ones");
            QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(oldMode)) == 0);
        }
        QString why;
        QVERIFY2(SafeWriteFile(path, "new", requested, &why), qPrintable(why));
        QCOMPARE(readAll(path), QByteArray("new"));
        QCOMPARE(int(modeOf(path)), expected);
        // Nothing is left beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("Config.ini")});
    }

    // Each of these could make the write land somewhere its caller did not
    // mean: refused, the destination and whatever it points at unchanged.
    void refusesWhatItCouldBeTrickedInto_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("link to a file outside") << "link";
        QTest::newRow("dangling link") << "dangling";
        QTest::newRow("link to a folder") << "dirlink";
        QTest::newRow("folder") << "dir";
        QTest::newRow("named pipe") << "fifo";
        QTest::newRow("file of another user") << "foreign";
    }
    void refusesWhatItCouldBeTrickedInto()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QTemporaryDir outside;
        const QString path = dir.filePath(QStringLiteral("LoginHistory.xml"));
        const QString victim = outside.filePath(QStringLiteral("victim"));
        writePlain(victim, "precious");
        const QByteArray p = QFile::encodeName(path);
        if (kind == QLatin1String("link")) {
            QVERIFY(QFile::link(victim, path));
        } else if (kind == QLatin1String("dangling")) {
            QVERIFY(QFile::link(outside.filePath(QStringLiteral("created-by-the-write")), path));
        } else if (kind == QLatin1String("dirlink")) {
            QVERIFY(QFile::link(outside.path(), path));
        } else if (kind == QLatin1String("dir")) {
            QVERIFY(QDir().mkdir(path));
        } else if (kind == QLatin1String("fifo")) {
            QVERIFY(::mkfifo(p.constData(), 0600) == 0);
        } else if (kind == QLatin1String("foreign")) {
            if (::geteuid() != 0)
                QSKIP("giving a file to another user needs root");
            writePlain(path, "theirs");
            QVERIFY(::chown(p.constData(), AnotherUser::kUid, AnotherUser::kGid) == 0);
        }
        QString why;
        QVERIFY(!SafeWriteFile(path, "attacker chosen", SafeWriteKeepMode, &why));
        QVERIFY(!why.isEmpty());
        QVERIFY(!SafeWriteAllowed(path));
        QCOMPARE(readAll(victim), QByteArray("precious"));
        QVERIFY(!QFile::exists(outside.filePath(QStringLiteral("created-by-the-write"))));
        QCOMPARE(QDir(outside.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("victim")});
        if (kind == QLatin1String("foreign"))
            QCOMPARE(readAll(path), QByteArray("theirs"));
        // No temporary file is left behind either.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("LoginHistory.xml")});
    }

    // Copies and INI edits follow the same rules: a file of our own is
    // replaced (copies keep the source's mode when new), a link is refused
    // and whatever it points at stays as it was.
    void copiesAndSettingsFollowTheSameRules_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("link");
        QTest::newRow("copy onto a new file") << "copy" << false;
        QTest::newRow("copy onto a link") << "copy" << true;
        QTest::newRow("setting in a file of our own") << "ini" << false;
        QTest::newRow("setting in a link") << "ini" << true;
    }
    void copiesAndSettingsFollowTheSameRules()
    {
        QFETCH(QString, kind);
        QFETCH(bool, link);
        QTemporaryDir dir;
        QTemporaryDir outside;
        const QString victim = outside.filePath(QStringLiteral("victim"));
        const QByteArray original("[Login]\nServUrl=https://kept.example\n; a comment\n");
        writePlain(victim, original);
        const QString path = dir.filePath(QStringLiteral("target"));
        if (link)
            QVERIFY(QFile::link(victim, path));
        else if (kind == QLatin1String("ini"))
            writePlain(path, original);
        QString why;
        bool ok = false;
        if (kind == QLatin1String("copy")) {
            const QString source = dir.filePath(QStringLiteral("source"));
            writePlain(source, QByteArray(100000, 'x'));
            QVERIFY(::chmod(QFile::encodeName(source).constData(), 0750) == 0);
            ok = SafeCopyFile(source, path, &why);
            if (!link) {
                QCOMPARE(readAll(path), QByteArray(100000, 'x'));
                QCOMPARE(int(modeOf(path)), 0750);
            }
            QVERIFY(!SafeCopyFile(dir.filePath(QStringLiteral("missing")), dir.filePath(QStringLiteral("other"))));
            QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("other"))));
        } else {
            ok = SafeSetIniValue(path, QStringLiteral("Login/OpenAuthUrl"), QStringLiteral("https://服务.example"), "UTF-8",
                                 &why);
            if (!link) {
                QSettings read(path, QSettings::IniFormat);
                read.setIniCodec("UTF-8");
                QCOMPARE(read.value(QStringLiteral("Login/OpenAuthUrl")).toString(), QStringLiteral("https://服务.example"));
                QCOMPARE(read.value(QStringLiteral("Login/ServUrl")).toString(), QStringLiteral("https://kept.example"));
            }
        }
        QCOMPARE(ok, !link);
        QCOMPARE(why.isEmpty(), !link);
        QCOMPARE(readAll(victim), original);
        if (link)
            QVERIFY(QFileInfo(path).isSymLink());
    }

    // A file its owner made read-only is refused by every writer, as an open
    // for writing refuses it: contents, mode and folder stay as they were.
    // The superuser, whom open would let through, is held to the owner's
    // write bit as well.
    void refusesReadOnlyFiles_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<int>("mode");
        QTest::newRow("replace 0444") << "file" << 0444;
        QTest::newRow("replace owner-only 0400") << "file" << 0400;
        QTest::newRow("replace, others may write 0466") << "file" << 0466;
        QTest::newRow("copy onto 0444") << "copy" << 0444;
        QTest::newRow("setting in 0444") << "ini" << 0444;
    }
    void refusesReadOnlyFiles()
    {
        QFETCH(QString, writer);
        QFETCH(int, mode);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("global_cfg.cfg"));
        const QByteArray original("[Login]\nServUrl=https://kept.example\n");
        writePlain(path, original);
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0);
        if (::geteuid() != 0) {
            // What the refusal stands for: the user's own open is refused too.
            QCOMPARE(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC), -1);
            QCOMPARE(errno, EACCES);
        }
        QString why;
        bool ok = true;
        if (writer == QLatin1String("file")) {
            int nErr = 0;
            ok = SafeWriteFile(path, "replaced", SafeWriteKeepMode, &why, &nErr);
            QCOMPARE(nErr, EACCES);
            QVERIFY(!SafeWriteAllowed(path));
        } else if (writer == QLatin1String("copy")) {
            const QString source = dir.filePath(QStringLiteral("source"));
            writePlain(source, "replaced");
            ok = SafeCopyFile(source, path, &why);
        } else {
            ok = SafeSetIniValue(path, QStringLiteral("Login/ServUrl"), QStringLiteral("https://replaced.example"),
                                 "UTF-8", &why);
        }
        QVERIFY(!ok);
        QVERIFY(!why.isEmpty());
        QCOMPARE(readAll(path), original);
        QCOMPARE(int(modeOf(path)), mode);
        QStringList left = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        left.removeAll(QStringLiteral("source"));
        QCOMPARE(left, QStringList{QStringLiteral("global_cfg.cfg")});
    }

    // The same cases as an ordinary user, for whom the kernel's own checks
    // apply: this program again, as nobody.
    void refusesReadOnlyFilesAsAnotherUser()
    {
        if (::geteuid() != 0)
            QSKIP("runs as an ordinary user already");
        const AnotherUser::Run run = AnotherUser::runThisProgramAgain({QStringLiteral("refusesReadOnlyFiles")});
        QVERIFY2(run.finished, run.output.constData());
        QVERIFY2(run.passed, run.output.constData());
        QVERIFY2(run.output.contains("PASS   : TstSafeWrite::refusesReadOnlyFiles(replace 0444)"),
                 run.output.constData());
    }

    // A folder that does not exist: the write fails and says so.
    // A folder of this user's that its group may write is its own only when
    // the group is the user's private group: no other account has it as its
    // primary group, no one else is listed in it, and the user is in it.
    // Writable by everyone is never its own. The rule holds for the folder
    // itself as for every folder above it up to the top.
    void ownedPathTakesOnlyAPrivateGroupsWrite_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("level"); // the folder judged, or one above it
        QTest::addColumn<bool>("owned");
        for (bool bAbove : {false, true}) {
            const char *pszWhere = bAbove ? ", a folder above" : "";
            QTest::newRow(qPrintable(QStringLiteral("no group write%1").arg(pszWhere))) << "own" << 0755 << bAbove << true;
            QTest::newRow(qPrintable(QStringLiteral("the owner's private group%1").arg(pszWhere)))
                << "private" << 0775 << bAbove << true;
            QTest::newRow(qPrintable(QStringLiteral("a group another account is in%1").arg(pszWhere)))
                << "shared" << 0775 << bAbove << false;
            QTest::newRow(qPrintable(QStringLiteral("a group no one is in%1").arg(pszWhere)))
                << "memberless" << 0775 << bAbove << false;
            QTest::newRow(qPrintable(QStringLiteral("writable by others, the private group%1").arg(pszWhere)))
                << "private" << 0757 << bAbove << false;
        }
    }
    void ownedPathTakesOnlyAPrivateGroupsWrite()
    {
        QFETCH(QString, group);
        QFETCH(int, mode);
        QFETCH(bool, level);
        QFETCH(bool, owned);
        gid_t gid = ::getegid();
        if (group == QLatin1String("private"))
            gid = owngroups::privateGroup();
        else if (group == QLatin1String("shared"))
            gid = owngroups::sharedGroup();
        else if (group == QLatin1String("memberless"))
            gid = owngroups::memberlessGroup();
        if (gid == owngroups::kNone)
            QSKIP("no such group for this user on this machine");
        QTemporaryDir dir;
        const QString top = dir.filePath(QStringLiteral("top"));
        const QString judged = top + QStringLiteral("/sub/file");
        QVERIFY(QDir().mkpath(top + QStringLiteral("/sub")));
        writePlain(judged, "x");
        const QByteArray changed = QFile::encodeName(level ? top + QStringLiteral("/sub") : judged);
        QVERIFY(::chmod(QFile::encodeName(top).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(top + QStringLiteral("/sub")).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(judged).constData(), 0644) == 0);
        QVERIFY(::chown(changed.constData(), uid_t(-1), gid) == 0);
        QVERIFY(::chmod(changed.constData(), mode_t(level ? mode : mode & 0666)) == 0);
        QString why;
        QCOMPARE(SafeOwnedPath(judged, top, &why), owned);
        if (!owned)
            QVERIFY2(why.startsWith(QString::fromLocal8Bit(changed)) && why.contains(QLatin1String("written by others")),
                     qPrintable(why));
    }

    // Folders it makes get their mode from the program, not from the
    // process's umask, and pass the ownership check.
    void madeFoldersIgnoreTheUmask_data()
    {
        QTest::addColumn<int>("mask");
        QTest::newRow("umask 002") << 002;
        QTest::newRow("umask 000") << 000;
        QTest::newRow("umask 077") << 077;
    }
    void madeFoldersIgnoreTheUmask()
    {
        QFETCH(int, mask);
        QTemporaryDir dir;
        const mode_t old = ::umask(mode_t(mask));
        const bool made = SafeMakeFolder(dir.filePath(QStringLiteral("a/b/c")));
        const bool written = SafeWriteFile(dir.filePath(QStringLiteral("a/b/c/f")), "x");
        ::umask(old);
        QVERIFY(made && written);
        for (const char *pszPath : {"a", "a/b", "a/b/c"})
            QCOMPARE(modeOf(dir.filePath(QLatin1String(pszPath))), mode_t(0755));
        QCOMPARE(modeOf(dir.filePath(QStringLiteral("a/b/c/f"))), mode_t(0644));
        QVERIFY(SafeOwnedPath(dir.filePath(QStringLiteral("a/b/c/f")), dir.filePath(QStringLiteral("a"))));
    }

    void missingFolderFails()
    {
        QTemporaryDir dir;
        QString why;
        QVERIFY(!SafeWriteFile(dir.filePath(QStringLiteral("no/such/folder/f")), "x", SafeWriteKeepMode, &why));
        QVERIFY(!why.isEmpty());
        QVERIFY(!SafeWriteFile(QString(), "x"));
    }

    // A tree is removed with every link in it removed as a link: what the
    // links point to, a folder or a file outside, keeps everything; a link
    // given as the tree itself goes alone.
    void removesTreesWithoutFollowingLinks_data()
    {
        QTest::addColumn<bool>("topIsLink");
        QTest::newRow("folder with links inside") << false;
        QTest::newRow("link given as the folder") << true;
    }
    void removesTreesWithoutFollowingLinks()
    {
        QFETCH(bool, topIsLink);
        QTemporaryDir dir;
        const QString outside = dir.filePath(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(outside + QStringLiteral("/sub")));
        writePlain(outside + QStringLiteral("/keep.txt"), "keep");
        writePlain(outside + QStringLiteral("/sub/keep.txt"), "keep");
        const QString tree = dir.filePath(QStringLiteral("tree"));
        QVERIFY(QDir().mkpath(tree + QStringLiteral("/a/b/c")));
        writePlain(tree + QStringLiteral("/a/b/c/f.txt"), "f");
        writePlain(tree + QStringLiteral("/top.txt"), "t");
        QVERIFY(QFile::link(outside, tree + QStringLiteral("/a/to-folder")));
        QVERIFY(QFile::link(outside + QStringLiteral("/keep.txt"), tree + QStringLiteral("/a/b/to-file")));
        QVERIFY(QFile::link(QStringLiteral("/nowhere/at/all"), tree + QStringLiteral("/dangling")));
        const QString target = topIsLink ? dir.filePath(QStringLiteral("link-to-outside")) : tree;
        if (topIsLink)
            QVERIFY(QFile::link(outside, target));

        QString why;
        QVERIFY2(SafeRemoveTree(target, &why), qPrintable(why));
        QVERIFY(!QFileInfo::exists(target) && !QFileInfo(target).isSymLink());
        QCOMPARE(readAll(outside + QStringLiteral("/keep.txt")), QByteArray("keep"));
        QCOMPARE(readAll(outside + QStringLiteral("/sub/keep.txt")), QByteArray("keep"));
        QCOMPARE(QFileInfo::exists(tree), topIsLink);
        // Nothing there is nothing to remove.
        QVERIFY(SafeRemoveTree(target));
        QVERIFY(!SafeRemoveTree(QString()));
    }
};

// An application object for QCoreApplication::applicationFilePath().
QTEST_GUILESS_MAIN(TstSafeWrite)
#include "tst_SafeWrite.moc"
