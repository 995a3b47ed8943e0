// Files the programs rewrite, each a link to a file outside: the settings
// file, the remembered accounts of both programs, Monitor's settings and the
// log files. After start, an account sign-in with "记住密码", a settings save,
// the monitoring module started from the workbench and a change on its
// settings page, every file outside is as it was, each link is still a link,
// and both programs still run.
#include "CAppItemWnd.h"
#include "CBigBannerWnd.h"
#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "CLoginWnd.h"
#include "DevCloud.h"
#include "FileText.h"
#include "ProgramFolder.h"
#include "Velorn.h"
#include "WorkbenchTile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QTemporaryDir *g_pOutside = nullptr;
qint64 g_nSafeWriteLogFrom = 0;

QString programDir()
{
    return QCoreApplication::applicationDirPath();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

// Every link of the table: where the program looks, and the file outside.
struct Link {
    const char *name;
    QString place;
    QString outside;
    QByteArray contents;
};

QList<Link> &links()
{
    static QList<Link> s_links;
    return s_links;
}

void plant(const char *name, const QString &place, const QByteArray &contents)
{
    const QString outside = g_pOutside->filePath(QString::fromLatin1(name).replace(QLatin1Char(' '), QLatin1Char('_')));
    writeFile(outside, contents);
    QDir().mkpath(QFileInfo(place).absolutePath());
    QFile::remove(place);
    QFile::link(outside, place);
    links().append({name, place, outside, contents});
}

}

class TstHardeningLinks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void outsideFilesUnchanged_data();
    void outsideFilesUnchanged();
    void programsStillRun();
    void cleanupTestCase();

private:
    CAppItemWnd *tile(int nAppId);

    DevCloud m_cloud;
    Velorn *m_pWnd = nullptr;
};

CAppItemWnd *TstHardeningLinks::tile(int nAppId)
{
    return WorkbenchTile(m_pWnd, nAppId);
}

void TstHardeningLinks::initTestCase()
{
    QVERIFY2(m_cloud.start(), qPrintable(m_cloud.lastError()));
    // The settings file is read through its link: it holds this cloud's addresses.
    plant("Config.ini", programDir() + QStringLiteral("/Config.ini"), FileBytes(m_cloud.configIniPath()));
    plant("Velorn LoginHistory.xml", programDir() + QStringLiteral("/LoginHistory.xml"),
          "<?xml version=\"1.0\"?><LoginHistory><userlist/></LoginHistory>\n");
    const QString strMonitor = programDir() + QStringLiteral("/module/Monitor");
    QVERIFY(programfolder::mirror(programfolder::dist() + QStringLiteral("/module/Monitor"), strMonitor,
                                  {QStringLiteral("CSC"), QStringLiteral("LoginHistory.xml")}));
    plant("Monitor LoginHistory.xml", strMonitor + QStringLiteral("/LoginHistory.xml"),
          "<?xml version=\"1.0\"?><history><userlist/></history>\n");
    // As shipped: folders relative to the module, which Monitor leaves so.
    plant("global_cfg.cfg", strMonitor + QStringLiteral("/CSC/default/global_cfg.cfg"),
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Configure>\n    <snap_folder>capture</snap_folder>\n"
          "    <rec_folder>video</rec_folder>\n    <cld_folder>cloud</cld_folder>\n"
          "    <alarm_msic_on>true</alarm_msic_on>\n    <recd_first_play_loc>true</recd_first_play_loc>\n"
          "    <greenhand_guid>0</greenhand_guid>\n</Configure>\n");
    CGlobalParam::g_strConfigPath = programDir() + QStringLiteral("/Config.ini");

    // Start and sign in with the account, the password to be remembered.
    CHttpClient::GetInstance();
    m_pWnd = new Velorn;
    qApp->installNativeEventFilter(m_pWnd);
    m_pWnd->readLocaVerInfo();
    QTimer::singleShot(0, this, []() {
        CLoginWnd *pLogin = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if ((pLogin = qobject_cast<CLoginWnd *>(w)))
                break;
        }
        if (!pLogin)
            return;
        pLogin->findChild<QTabWidget *>(QStringLiteral("loginTypeTabWgt"))->setCurrentIndex(1);
        pLogin->findChild<QComboBox *>(QStringLiteral("usernamecombo"))->setEditText(QStringLiteral("13800000001"));
        pLogin->findChild<QLineEdit *>(QStringLiteral("passwd_edit"))->setText(QStringLiteral("Velorn2026"));
        pLogin->findChild<QCheckBox *>(QStringLiteral("rempasswd_ctl"))->setChecked(true);
        pLogin->findChild<QPushButton *>(QStringLiteral("loginbtn"))->click();
    });
    QVERIFY(m_pWnd->ExecLoginWnd());
    QVERIFY(!CGlobalParam::g_TokenInfo.strToken.isEmpty());

    // A settings save.
    CGlobalParam::setCfgValue(QStringLiteral("Login/DcLogUrl"), m_cloud.dcLogUrl() + QStringLiteral("/changed"));

    // The workbench, and the monitoring module with its own files.
    m_pWnd->InitCtrl();
    m_pWnd->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_pWnd));
    QTRY_VERIFY_WITH_TIMEOUT(tile(1) != nullptr, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!CGlobalParam::g_mapMonitorPermittion.isEmpty(), 20000);
    // The banner is modal over the main window and the module's tab in it:
    // closed first, as a user does, so that Monitor's page takes its click.
    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->bigBannerWnd() && m_pWnd->bigBannerWnd()->isVisible(), 20000);
    for (QPushButton *pButton : m_pWnd->bigBannerWnd()->findChildren<QPushButton *>())
        if (pButton->objectName() != QLatin1String("bannerBtn")) {
            pButton->click();
            break;
        }
    QTRY_VERIFY(!m_pWnd->bigBannerWnd());
    tile(1)->OnCheckBtnClicked();
    QTRY_VERIFY_WITH_TIMEOUT(m_pWnd->startedProcMap().value(1).wid > 0, 30000);
    QTest::qWait(1000);
}

void TstHardeningLinks::outsideFilesUnchanged_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < links().size(); ++i)
        QTest::newRow(links().at(i).name) << i;
    QTest::newRow("Velorn.log") << -1;
    QTest::newRow("MainClient.log") << -2;
}

void TstHardeningLinks::outsideFilesUnchanged()
{
    QFETCH(int, index);
    Link link;
    if (index >= 0) {
        link = links().at(index);
    } else {
        // Planted before the program's first line (see main below).
        const QString name = index == -1 ? QStringLiteral("Velorn.log") : QStringLiteral("MainClient.log");
        link = {"log", qEnvironmentVariable("SCRIBO_DIR") + QLatin1Char('/') + name,
                g_pOutside->filePath(QStringLiteral("outside-") + name), QByteArray("precious log\n")};
    }
    QCOMPARE(FileBytes(link.outside), link.contents);
    QVERIFY(QFileInfo(link.place).isSymLink());
}

void TstHardeningLinks::programsStillRun()
{
    // The writes were tried, and refused: the remembered account and the
    // settings save of Velorn.
    auto refusals = []() {
        QFile log(qEnvironmentVariable("SCRIBO_DIR") + QStringLiteral("/SafeWrite.log"));
        if (!log.open(QIODevice::ReadOnly) || !log.seek(g_nSafeWriteLogFrom))
            return QString();
        return QString::fromUtf8(log.readAll());
    };
    // Monitor saves its settings when one is changed on its settings page:
    // the alarm-sound switch, at (60 + 536, 116 + 9) of the page, right of
    // the 69-pixel tool bar.
    const WId nMonitor = WId(m_pWnd->startedProcMap().value(1).wid);
    QVERIFY(PostMessage(reinterpret_cast<HWND>(nMonitor), WM_USER + 1051, 2, 0));
    QTest::qWait(1000);
    QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"),
                                                           QString::number(nMonitor), QStringLiteral("687"),
                                                           QStringLiteral("136"), QStringLiteral("click"),
                                                           QStringLiteral("1")}),
             0);
    for (const char *file : {"/LoginHistory.xml (the destination is a symbolic link)",
                             "/Config.ini (the destination is a symbolic link)",
                             "/CSC/default/global_cfg.cfg (the destination is a symbolic link)"})
        QTRY_VERIFY2_WITH_TIMEOUT(refusals().contains(QLatin1String(file)), file, 15000);

    QVERIFY(m_pWnd->isVisible());
    QVERIFY(!m_pWnd->sessionEnding());
    const processInfo monitor = m_pWnd->startedProcMap().value(1);
    QVERIFY(monitor.pProcess && monitor.pProcess->state() == QProcess::Running);
    QVERIFY(IsWindow(reinterpret_cast<HWND>(quintptr(monitor.wid))));
}

void TstHardeningLinks::cleanupTestCase()
{
    if (m_pWnd)
        m_pWnd->CloseAllOpenProcess(1);
    for (const Link &link : links())
        QFile::remove(link.place);
}

int main(int argc, char **argv)
{
    // The log files are links before anything logs.
    QTemporaryDir outside;
    g_pOutside = &outside;
    const QString strLogDir = qEnvironmentVariable("SCRIBO_DIR");
    QDir().mkpath(strLogDir);
    QFile::setPermissions(strLogDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    g_nSafeWriteLogFrom = QFileInfo(strLogDir + QStringLiteral("/SafeWrite.log")).size();
    for (const char *name : {"Velorn.log", "MainClient.log"}) {
        const QString strOutside = outside.filePath(QStringLiteral("outside-") + QLatin1String(name));
        writeFile(strOutside, "precious log\n");
        QFile::remove(strLogDir + QLatin1Char('/') + QLatin1String(name));
        QFile::link(strOutside, strLogDir + QLatin1Char('/') + QLatin1String(name));
    }
    QApplication app(argc, argv);
    TstHardeningLinks test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hardening_links.moc"
