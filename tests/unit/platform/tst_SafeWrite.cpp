// The one writer for files the programs rewrite: replaces regular files of the
// user atomically and refuses everything it could be tricked into replacing.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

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
            QVERIFY(::chown(p.constData(), 65534, 65534) == 0);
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

    // A folder that does not exist: the write fails and says so.
    void missingFolderFails()
    {
        QTemporaryDir dir;
        QString why;
        QVERIFY(!SafeWriteFile(dir.filePath(QStringLiteral("no/such/folder/f")), "x", SafeWriteKeepMode, &why));
        QVERIFY(!why.isEmpty());
        QVERIFY(!SafeWriteFile(QString(), "x"));
    }
};

QTEST_APPLESS_MAIN(TstSafeWrite)
#include "tst_SafeWrite.moc"
