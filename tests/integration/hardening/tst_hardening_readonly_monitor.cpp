// Files of Monitor that their owner made read-only (0444) are not rewritten:
// the settings store, the markup document, the element tree and a file copy
// each take their failure path and the file keeps its bytes. Run as the
// test's user and, when that is root (whom open would let write anyway), a
// second time as an ordinary user, as the fault was met.
#include "AnotherUser.h"
#include "CClientConfig.h"
#include "CLoginConfig.h"
#include "CXmlMarkup.h"
#include "FileText.h"
#include "Scribo.h"
#include "Win32Helper.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kConfig = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Configure>\r\n"
                           "<snap_folder>capture</snap_folder>\r\n<greenhand_guid>0</greenhand_guid>\r\n"
                           "</Configure>\r\n";

// A read-only file of the calling user.
QString readOnlyFile(const QTemporaryDir &dir, const QByteArray &bytes)
{
    const QString path = dir.filePath(QStringLiteral("global_cfg.cfg"));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
    f.close();
    ::chmod(QFile::encodeName(path).constData(), 0444);
    return path;
}

std::string local(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

QString logText()
{
    return QString::fromUtf8(FileBytes(QString::fromStdString(scribo::logDirectory()) + QStringLiteral("/MainClient.log")));
}

}

class TstHardeningReadOnlyMonitor : public QObject
{
    Q_OBJECT

private slots:
    void writersLeaveReadOnlyFiles_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::newRow("markup document save") << "markup";
        QTest::newRow("SetCfgString") << "string";
        QTest::newRow("SetCfgInt") << "int";
        QTest::newRow("settings facade") << "facade";
        QTest::newRow("element tree save") << "tree";
        QTest::newRow("file copy") << "copy";
    }
    void writersLeaveReadOnlyFiles()
    {
        QFETCH(QString, writer);
        QTemporaryDir dir;
        const QString path = readOnlyFile(dir, kConfig);
        const std::string p = local(path);
        if (writer == QLatin1String("markup")) {
            CXmlMarkup xml;
            QVERIFY(xml.Load(p.c_str()));
            QVERIFY(xml.FindNode("Configure"));
            xml.EnterNode();
            QVERIFY(xml.FindNode("snap_folder"));
            QVERIFY(xml.SetNodeText("elsewhere", 0));
            QVERIFY(!xml.Save(p.c_str()));
            QCOMPARE(QString::fromStdString(xml.GetResult()), QString::fromLocal8Bit(std::strerror(EACCES)));
        } else if (writer == QLatin1String("string")) {
            // The store reports the failed save to its callers (the settings
            // page logs it); the file keeps its old content.
            QVERIFY(!SetCfgString(p, "snap_folder", "elsewhere"));
            QVERIFY(!SetCfgString(p, "rec_folder", "added"));
        } else if (writer == QLatin1String("int")) {
            QVERIFY(!SetCfgInt(p, "greenhand_guid", 1));
        } else if (writer == QLatin1String("facade")) {
            CClientConfig::SetConfigDir(local(dir.path()));
            QVERIFY(!CClientConfig::GetInstance().SetString("global_cfg.cfg", "snap_folder", "elsewhere"));
            QVERIFY(!CClientConfig::GetInstance().SetInt("global_cfg.cfg", "greenhand_guid", 1));
        } else if (writer == QLatin1String("tree")) {
            Config::CLoginConfig tree;
            tree.CreateRoot("Configure")->AddChild("snap_folder")->SetValue(std::string("elsewhere"));
            QVERIFY(!tree.SaveFile(p));
            QVERIFY2(logText().contains(QStringLiteral("file=%1").arg(path)) &&
                         logText().contains(QStringLiteral("the destination is read-only")),
                     qPrintable(logText().right(500)));
        } else {
            const QString source = dir.filePath(QStringLiteral("source"));
            QFile f(source);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("copied over");
            f.close();
            QCOMPARE(CopyFileByBlocks(p.c_str(), local(source).c_str()), 0);
        }
        QCOMPARE(FileBytes(path), kConfig);
        struct stat st;
        QVERIFY(::stat(p.c_str(), &st) == 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0444));
        QStringList left = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        left.removeAll(QStringLiteral("source"));
        QCOMPARE(left, QStringList{QStringLiteral("global_cfg.cfg")});
    }

    // The same as an ordinary user, whom the system itself refuses to write
    // the file: this program again, as nobody.
    void asAnOrdinaryUser()
    {
        if (::geteuid() != 0)
            QSKIP("runs as an ordinary user already");
        const AnotherUser::Run run = AnotherUser::runThisProgramAgain({QStringLiteral("writersLeaveReadOnlyFiles")},
                                                                     AnotherUser::Home::LogFolder);
        QVERIFY2(run.finished, run.output.constData());
        QVERIFY2(run.passed, run.output.constData());
        QVERIFY2(run.output.contains("Totals: 8 passed, 0 failed"), run.output.constData());
    }
};

QTEST_GUILESS_MAIN(TstHardeningReadOnlyMonitor)
#include "tst_hardening_readonly_monitor.moc"
