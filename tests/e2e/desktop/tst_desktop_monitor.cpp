// Monitor on a user's desktop: the settings page's folder chooser speaks
// Chinese, and a copy of the program folder keeps to itself: the settings page
// of a Monitor started from the copy shows and makes its save folders inside
// the copy, and a folder chosen there is saved into the copy's settings file,
// while the folder it was copied from stays as it was.
#include <windows.h>

#include "DevCloud.h"
#include "EmbedInHost.h"
#include "GlobalApplication.h"
#include "MainClient.h"
#include "ProgramFolder.h"
#include "SignInByAccount.h"
#include "Xdotool.h"

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QDialogButtonBox>
#include <QDirIterator>
#include <QFileDialog>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include <memory>

namespace {

const UINT kReportHwnd = WM_USER + 1045;  // 2069
const UINT kOpenSetting = WM_USER + 1051; // 2075

// Velorn's side of the messages: the window Monitor reports.
class HostFilter : public QAbstractNativeEventFilter
{
public:
    bool nativeEventFilter(const QByteArray &eventType, void *message, long *) override
    {
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG *pMsg = static_cast<const MSG *>(message);
        if (pMsg->message != kReportHwnd)
            return false;
        hMonitor = reinterpret_cast<HWND>(pMsg->lParam);
        return true;
    }
    HWND hMonitor = nullptr;
};

// Every entry under a folder with its size and time; links by their target
// (what lies behind them is the build's, not the folder's).
QStringList Listing(const QString &strDir)
{
    QStringList out;
    QDirIterator it(strDir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink())
            out << info.filePath() + QStringLiteral(" -> ") + info.symLinkTarget();
        else
            out << QStringLiteral("%1 %2 %3").arg(info.filePath()).arg(info.size()).arg(
                       info.lastModified().toMSecsSinceEpoch());
    }
    out.sort();
    return out;
}

QByteArray FileBytes(const QString &strPath)
{
    QFile file(strPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A copy as "cp -a" makes it: links stay links.
bool CopyTree(const QString &strFrom, const QString &strTo)
{
    if (!QDir().mkpath(strTo))
        return false;
    for (const QFileInfo &entry : QDir(strFrom).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                                              QDir::System)) {
        const QString strTarget = strTo + QLatin1Char('/') + entry.fileName();
        if (entry.isSymLink()) {
            if (!QFile::link(entry.symLinkTarget(), strTarget))
                return false;
        } else if (entry.isDir()) {
            if (!CopyTree(entry.absoluteFilePath(), strTarget))
                return false;
        } else if (!QFile::copy(entry.absoluteFilePath(), strTarget)
                   || !QFile::setPermissions(strTarget, entry.permissions())) {
            return false;
        }
    }
    return true;
}

} // namespace

class TestDesktopMonitor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void folderChooserSpeaksChinese();
    void copiedProgramFolderKeepsToItself();
    void cleanupTestCase();

private:
    // Monitor.exe of the program folder, for the host window; true once it
    // reported its window.
    bool StartMonitor(const QString &strFolder);

    DevCloud m_cloud;
    QTemporaryDir m_dir;
    HostFilter m_filter;
    QWidget m_host;
    QPointer<QWidget> m_pContainer;
    QJsonObject m_tokens;
    std::unique_ptr<QProcess> m_pMonitor;
};

void TestDesktopMonitor::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("VELORN_MODULE_CALL_LOG", m_dir.filePath(QStringLiteral("calls.log")).toUtf8());
    QVERIFY2(m_cloud.start(), qPrintable(m_cloud.lastError()));
    QAbstractEventDispatcher::instance()->installNativeEventFilter(&m_filter);
}

void TestDesktopMonitor::folderChooserSpeaksChinese()
{
    MainClient::SetWatchdogPeriod(3600 * 1000);
    MainClient wnd;
    wnd.Initialize(QStringList{QCoreApplication::applicationFilePath()});
    QStringList texts;
    QTimer::singleShot(0, this, [&]() {
        QFileDialog *pDialog = nullptr;
        if (!QTest::qWaitFor([&]() { return (pDialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())); },
                             10000))
            return;
        texts << pDialog->windowTitle();
        for (QAbstractButton *pButton : pDialog->findChild<QDialogButtonBox *>()->buttons())
            texts << pButton->text();
        texts << pDialog->findChild<QLabel *>(QStringLiteral("lookInLabel"))->text();
        pDialog->reject();
    });
    wnd.findChild<QPushButton *>(QStringLiteral("image_savepath_btn"))->click();
    // The title is the page's own; the buttons and labels are Qt's, translated.
    QCOMPARE(texts.value(0), QStringLiteral("选择路径"));
    QVERIFY2(texts.contains(QStringLiteral("取消")), qPrintable(texts.join('|')));
    for (const QString &strText : texts.mid(1)) {
        QString strLetters = strText;
        strLetters.remove(QRegularExpression(QStringLiteral("\\(&.\\)|&")));
        QVERIFY2(!strLetters.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))), qPrintable(strText));
    }
}

bool TestDesktopMonitor::StartMonitor(const QString &strFolder)
{
    if (m_pMonitor && m_pMonitor->state() != QProcess::NotRunning) {
        m_pMonitor->kill();
        m_pMonitor->waitForFinished(5000);
    }
    m_filter.hMonitor = nullptr;
    auto t = [this](const char *k) { return m_tokens.value(QLatin1String(k)).toString(); };
    const QStringList args = {"Hwnd=" + QString::number(qulonglong(m_host.winId())), "Token=" + t("token"),
                              "RefreshToken=" + t("refreshToken"), "AccessToken=" + t("accessToken"),
                              "TrustAccessToken=" + t("trustAccessToken"), "SecretKey=" + t("secretKey"),
                              "Appkey=" + t("appKey"), "ServerUrl=" + m_cloud.baseUrl(), "AppVer=1.0.0", "AdmRgt=1"};
    m_pMonitor.reset(new QProcess);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SCRIBO_DIR"), m_dir.filePath(QStringLiteral("log")));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    m_pMonitor->setProcessEnvironment(env);
    m_pMonitor->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_pMonitor->start(strFolder + QStringLiteral("/module/Monitor/Monitor.exe"), args);
    if (!m_pMonitor->waitForStarted(10000))
        return false;
    if (!QTest::qWaitFor([this]() { return m_filter.hMonitor != nullptr; }, 30000))
        return false;
    // Taken in as Velorn takes it: the previous Monitor's container goes.
    delete m_pContainer;
    m_pContainer = EmbedInHost(&m_host, m_filter.hMonitor);
    return m_pContainer != nullptr;
}

void TestDesktopMonitor::copiedProgramFolderKeepsToItself()
{
    const QString strDist = programfolder::dist();
    const QString strCfgRel = QStringLiteral("module/Monitor/CSC/default/global_cfg.cfg");
    // The settings file as the build ships it: no folder of the build in it.
    const QByteArray shipped = FileBytes(strDist + QLatin1Char('/') + strCfgRel);
    QVERIFY(!shipped.isEmpty());
    QVERIFY2(!shipped.contains(strDist.toUtf8()), shipped.constData());

    // A program folder that has been used: Monitor ran there once.
    const QString strOriginal = m_dir.filePath(QStringLiteral("original"));
    // Its CSC folder is its own, the settings file in it a copy of the shipped one.
    QVERIFY(programfolder::make(strOriginal, {QStringLiteral("module/Monitor/CSC"), QStringLiteral("Config.ini")}));
    QVERIFY(QDir().mkpath(strOriginal + QStringLiteral("/module/Monitor/CSC/default")));
    QVERIFY(QFile::copy(m_cloud.configIniPath(), strOriginal + QStringLiteral("/Config.ini")));
    QVERIFY(QFile::copy(strDist + QLatin1Char('/') + strCfgRel, strOriginal + QLatin1Char('/') + strCfgRel));
    QFile::setPermissions(strOriginal + QLatin1Char('/') + strCfgRel, QFile::ReadOwner | QFile::WriteOwner);
    m_tokens = SignInByAccount(m_cloud, "desktop");
    QVERIFY(!m_tokens.value(QStringLiteral("token")).toString().isEmpty());
    m_host.resize(400, 300);
    m_host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m_host));
    QVERIFY(StartMonitor(strOriginal));
    QTRY_VERIFY(QFileInfo(strOriginal + QStringLiteral("/module/Monitor/CSC/capture")).isDir());
    QTest::qWait(1000);
    m_pMonitor->kill();
    m_pMonitor->waitForFinished(5000);

    // Copied elsewhere, as a user copies it for a trial.
    const QString strCopy = m_dir.filePath(QStringLiteral("copy"));
    QVERIFY(CopyTree(strOriginal, strCopy));
    // The save folders came along empty: made again below, they tell where
    // the page of the copy shows them.
    for (const char *pszName : {"capture", "video", "cloud"}) {
        const QString strMade = strCopy + QStringLiteral("/module/Monitor/CSC/") + QLatin1String(pszName);
        QVERIFY(!QFileInfo(strMade).isSymLink());
        QVERIFY(QDir(strMade).removeRecursively());
    }
    const QStringList originalBefore = Listing(strOriginal);

    // The page shows, and so makes, the folders inside the copy.
    QVERIFY(StartMonitor(strCopy));
    for (const char *pszName : {"capture", "video", "cloud"})
        QTRY_VERIFY2(QFileInfo(strCopy + QStringLiteral("/module/Monitor/CSC/") + QLatin1String(pszName)).isDir(),
                     pszName);

    // A folder chosen on the page: the chooser opens one level above the
    // snapshot folder, the copy's CSC folder, and is taken as it opens.
    QTest::qWait(1000);
    QVERIFY(PostMessage(m_filter.hMonitor, kOpenSetting, 2, 0));
    QTest::qWait(1000);
    const QString strMonitorWnd = QString::number(qulonglong(reinterpret_cast<uintptr_t>(m_filter.hMonitor)));
    // The snapshot row's button, right of the 69-pixel tool bar: (570, 255), 80 x 40 on the page.
    QVERIFY(xdotoolHandlingEvents({"mousemove", "--window", strMonitorWnd, "679", "275", "click", "1"}));
    QProcess search;
    search.start(QStringLiteral("xdotool"), {"search", "--sync", "--onlyvisible", "--name", "^选择路径$"});
    QVERIFY(search.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(search.state() == QProcess::NotRunning, 20000);
    const QString strDialog = QString::fromLatin1(search.readAllStandardOutput()).split('\n').value(0).trimmed();
    QVERIFY(!strDialog.isEmpty());
    QVERIFY(xdotoolHandlingEvents({"windowfocus", "--sync", strDialog, "key", "--window", strDialog, "Return"}));
    const QString strCfg = strCopy + QLatin1Char('/') + strCfgRel;
    const QString strChosen = strCopy + QStringLiteral("/module/Monitor/CSC");
    QTRY_VERIFY_WITH_TIMEOUT(FileBytes(strCfg).contains("<snap_folder>" + strChosen.toUtf8() + "</snap_folder>"),
                             20000);

    // The folder it came from: not a file or folder more, nothing rewritten.
    QCOMPARE(Listing(strOriginal), originalBefore);
}

void TestDesktopMonitor::cleanupTestCase()
{
    if (m_pMonitor && m_pMonitor->state() != QProcess::NotRunning) {
        m_pMonitor->kill();
        m_pMonitor->waitForFinished(5000);
    }
}

int main(int argc, char *argv[])
{
    // As Monitor starts: the application object loads Qt's translations.
    GlobalApplication app(argc, argv);
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    TestDesktopMonitor test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktop_monitor.moc"
