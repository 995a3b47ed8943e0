// The named mutex between processes: one holder at a time, free again when
// the holder dies, even while a child it started still runs.

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <csignal>
#include <unistd.h>

#include "PeerProcess.h"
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

    // Every name maps to one file inside the folder, different names to
    // different files.
    void namesStayInsideTheFolder()
    {
        const QDir dir(QString::fromLocal8Bit(qgetenv("VELORN_MUTEX_DIR")));
        const QStringList names{"Global\\QvClientVelorn", "../escape", "a/b", "a_b", "a%2Fb", ".hidden", "名字"};
        const QStringList before = dir.entryList(QDir::Files | QDir::Hidden);
        QList<HANDLE> handles;
        for (const QString &name : names) {
            HANDLE h = CreateMutexA(nullptr, TRUE, name.toUtf8().constData());
            QVERIFY2(h, qPrintable(name));
            QCOMPARE(GetLastError(), DWORD(ERROR_SUCCESS));
            handles << h;
        }
        const QStringList files = dir.entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(files.size(), before.size() + names.size() - 1); // the first name was taken before
        for (const QString &file : files)
            QVERIFY2(QRegExp(QStringLiteral("[A-Za-z0-9_%-][A-Za-z0-9._%-]*")).exactMatch(file), qPrintable(file));
        QVERIFY(!QFile::exists(dir.absoluteFilePath(QStringLiteral("../escape.lock"))));
        for (HANDLE h : handles)
            QVERIFY(CloseHandle(h));

        // An unnamed mutex is private to the process and always new.
        HANDLE unnamed = CreateMutexW(nullptr, FALSE, static_cast<LPCWSTR>(nullptr));
        QVERIFY(unnamed);
        QCOMPARE(GetLastError(), DWORD(ERROR_SUCCESS));
        QVERIFY(CloseHandle(unnamed));
    }

    // The lock file is its owner's alone and goes when its owner lets go;
    // only a "Global\\" name is shared by every user of the machine.
    void lockFileIsPrivateAndRemovedOnRelease()
    {
        const QDir dir(QString::fromLocal8Bit(qgetenv("VELORN_MUTEX_DIR")));
        HANDLE h = CreateMutexA(nullptr, TRUE, "Global\\PrivateFile");
        QVERIFY(h);
        const QString path = dir.absoluteFilePath(QStringLiteral("Global%5CPrivateFile.lock"));
        QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther |
                                                   QFile::WriteOther),
                 QFileDevice::Permissions());
        QVERIFY(ReleaseMutex(h));
        QVERIFY(!QFile::exists(path));
        QVERIFY(CloseHandle(h));

        HANDLE local = CreateMutexA(nullptr, TRUE, "Local\\PerUser");
        QVERIFY(local);
        QVERIFY(QFile::exists(dir.absoluteFilePath(QStringLiteral("Local%5CPerUser.uid%1.lock").arg(::geteuid()))));
        QVERIFY(CloseHandle(local));
        QVERIFY(!QFile::exists(dir.absoluteFilePath(QStringLiteral("Local%5CPerUser.uid%1.lock").arg(::geteuid()))));
    }
};

WIN32_TEST_MAIN(tst_Win32Mutex)
#include "tst_Win32Mutex.moc"
