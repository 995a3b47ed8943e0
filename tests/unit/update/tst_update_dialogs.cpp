// The new-version, forced-update, about and before-install dialogs: what an
// offer shows, what their buttons report, and the results they give.
#include "BefInsTipWnd.h"
#include "CCurVerWnd.h"
#include "CHttpClient.h"
#include "CNewVersionWnd.h"
#include "MainForceUpWnd.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTextEdit>
#include <QtTest>

typedef QVector<versionInfo> VerList;
typedef QMap<int, versionInfo> VerMap;
Q_DECLARE_METATYPE(VerList)
Q_DECLARE_METATYPE(VerMap)

namespace {
// Builds one offer entry whose fileSize is in kilobytes, as the expected captions show: 1024 gives
// "1.00MB" and 1048576 gives "1.00GB". Empty notes become "notes of <version>", and the package
// URL is built from the version, so each row can predict both without spelling them out.
versionInfo ver(const QString &strVer, int nKb, int nForce = 0, const QString &strNotes = QString(), int nFull = 0)
{
    versionInfo info;
    info.ver = strVer;
    info.fileSize = nKb;
    info.isForceUpdate = nForce;
    // The rich-notes row passes its own markup here; every other row relies on this default text.
    info.updateContent = strNotes.isEmpty() ? QStringLiteral("notes of ") + strVer : strNotes;
    info.packageUrl = QStringLiteral("https://127.0.0.1/pkg/") + strVer + QStringLiteral(".zip");
    info.isFullPackage = nFull;
    info.appId = 0;
    return info;
}

// Looks up a named widget inside a dialog. If the name is missing, qFatal stops the whole run, so
// a renamed widget fails loudly instead of crashing on a null pointer later.
template <typename T> T *child(QWidget *pWnd, const char *name)
{
    T *p = pWnd->findChild<T *>(QLatin1String(name));
    if (!p)
        qFatal("no child %s", name);
    return p;
}
}

// Each slot builds its own dialog on the stack, or with a QPointer where the dialog may delete
// itself, so no state leaks between cases. Modal cases queue their clicks or keys with a
// zero-delay timer, which fires only once exec has started its own event loop.
class TestUpdateDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void newVersionFill_data();
    void newVersionFill();
    void newVersionEmptyOfferKeepsTheDialog();
    void newVersionUpdateAndClose();
    void newVersionForcedOfferCannotBeEscaped();
    void newVersionDownloadFailedRestoresTheButton();

    void forceUpShowsTheFetchedVersionAndButtons();
    void forceUpProgress_data();
    void forceUpProgress();
    void forceUpFailureAndZeroProgress();

    void aboutStates_data();
    void aboutStates();
    void aboutUpdateLinkHidesBeforeItReports();
    void aboutRetryAsksAgainWithTheShownVersion();

    void beforeInstallTexts_data();
    void beforeInstallTexts();
    void beforeInstallResults_data();
    void beforeInstallResults();
};

void TestUpdateDialogs::initTestCase()
{
    // Needed so QSignalSpy can record list arguments and so QFETCH and value<VerList>() can read
    // them back.
    qRegisterMetaType<VerList>();
    // Registered under the spelling the dialogs' signal signatures use for the map, so spies on
    // sigRtnwUp and sigRedown can store that argument.
    qRegisterMetaType<VerMap>("QMap<int,versionInfo>");
}

void TestUpdateDialogs::newVersionFill_data()
{
    QTest::addColumn<VerList>("inc");
    QTest::addColumn<VerList>("full");
    QTest::addColumn<int>("force");
    QTest::addColumn<int>("verType");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("notes");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QList<int>>("keys");

    // The incremental 2.2.0 is dropped because full packages exist, and verType becomes 1. The
    // caption uses only the newest full package, not the sum: 157286 / 1024 = 153.599..., shown as
    // 153.60MB. Keys weigh each dotted part by 100 per place: "2.0.0" gives 20000 and "2.1.0"
    // gives 20100.
    QTest::newRow("full packages outrank incremental ones")
        << VerList{ver("2.2.0", 4096)} << VerList{ver("2.0.0", 1024, 0, {}, 1), ver("2.1.0", 157286, 0, {}, 1)} << 0
        << 1 << "V2.1.0" << "notes of 2.1.0" << "立即更新(153.60MB)" << QList<int>{20000, 20100};
    // Incremental sizes are summed: 1024 + 2048 + 512 = 3584 KB, and 3584 / 1024 = 3.50MB. Only
    // the middle entry carries flag 1, yet the returned force flag is 1.
    QTest::newRow("incremental sizes add up, one forced forces all")
        << VerList{ver("1.2.0", 1024), ver("1.2.1", 2048, 1), ver("1.2.2", 512)} << VerList{} << 1 << 0 << "V1.2.2"
        << "notes of 1.2.2" << "立即更新(3.50MB)" << QList<int>{10200, 10201, 10202};
    // An incremental flag of 2 does not force, so the result is 0. A two-part version maps to
    // 3*100 + 0 = 300.
    QTest::newRow("single incremental forced only by 1")
        << VerList{ver("3.0", 2048, 2)} << VerList{} << 0 << 0 << "V3.0" << "notes of 3.0" << "立即更新(2.00MB)"
        << QList<int>{300};
    // The same flag of 2 on a full package does force, and verType is 1.
    QTest::newRow("single full forced by any non-zero value")
        << VerList{} << VerList{ver("3.0", 2048, 2, {}, 1)} << 1 << 1 << "V3.0" << "notes of 3.0"
        << "立即更新(2.00MB)" << QList<int>{300};
    // Keys compare as numbers: 1.9 is older than 1.10 whatever the server's order.
    QTest::newRow("keys order 1.9 before 1.10")
        << VerList{ver("1.10", 100), ver("1.9", 100)} << VerList{} << 0 << 0 << "V1.9" << "notes of 1.9"
        << "立即更新(0.20MB)" << QList<int>{109, 110};
    // toPlainText drops the markup, so the expected notes carry no tags. 1048576 KB / 1024 / 1024
    // = 1.00GB.
    QTest::newRow("rich notes stay rich")
        << VerList{ver("4.1", 1048576, 0, QStringLiteral("<b>粗体</b> 说明"))} << VerList{} << 0 << 0 << "V4.1"
        << "粗体 说明" << "立即更新(1.00GB)" << QList<int>{401};
}

// setVerInfo returns the force flag. getVerInfo then hands back the fetch map, the package type
// and the app id, which is 0 here because the call passes 0.
void TestUpdateDialogs::newVersionFill()
{
    QFETCH(VerList, inc);
    QFETCH(VerList, full);
    QFETCH(int, force);
    QFETCH(int, verType);
    QFETCH(QString, shown);
    QFETCH(QString, notes);
    QFETCH(QString, caption);
    QFETCH(QList<int>, keys);

    CNewVersionWnd wnd;
    QCOMPARE(wnd.setVerInfo(inc, full, QString(), 0), force);
    QCOMPARE(child<QLabel>(&wnd, "versionLab")->text(), shown);
    QCOMPARE(child<QTextEdit>(&wnd, "updateContent")->toPlainText(), notes);
    QCOMPARE(child<QPushButton>(&wnd, "updateBtn")->text(), caption);
    QVERIFY(child<QPushButton>(&wnd, "updateBtn")->isEnabled());
    // The progress hint stays hidden until an update is requested.
    QVERIFY(child<QLabel>(&wnd, "appUpNtLbl")->isHidden());

    VerMap map;
    int nType = -1;
    int nAppId = -1;
    // The out-parameters start at -1 so the checks prove getVerInfo writes both of them.
    wnd.getVerInfo(map, nType, nAppId);
    QCOMPARE(nType, verType);
    QCOMPARE(nAppId, 0);
    // QMap keys come back in ascending numeric order, which is why 109 precedes 110 although the
    // server listed 1.10 first.
    QCOMPARE(map.keys(), keys);
}

void TestUpdateDialogs::newVersionEmptyOfferKeepsTheDialog()
{
    CNewVersionWnd wnd;
    // A non-empty name is wrapped in brackets in front of the title text, and the app id passed in
    // is what getAppId reports.
    QCOMPARE(wnd.setVerInfo({ver("1.2.0", 1024, 1)}, {}, QStringLiteral("视频监控"), 1), 1);
    QCOMPARE(child<QLabel>(&wnd, "titelLbl")->text(), QStringLiteral("[视频监控]发现新版本"));
    QCOMPARE(wnd.getAppId(), 1);

    // Nothing offered: the title follows the name, everything else stays,
    // the force flag too, and nothing would be fetched.
    QCOMPARE(wnd.setVerInfo({}, {}, QString(), 0), 1);
    // Only the title tracks the new, empty name; version, caption and force flag keep the previous
    // offer.
    QCOMPARE(child<QLabel>(&wnd, "titelLbl")->text(), QStringLiteral("发现新版本"));
    QCOMPARE(child<QLabel>(&wnd, "versionLab")->text(), QStringLiteral("V1.2.0"));
    QCOMPARE(child<QPushButton>(&wnd, "updateBtn")->text(), QStringLiteral("立即更新(1.00MB)"));
    VerMap map;
    int nType = -1;
    int nAppId = -1;
    wnd.getVerInfo(map, nType, nAppId);
    // Nothing would be fetched: the map is empty and the app id follows the latest call's 0, not
    // the earlier 1.
    QVERIFY(map.isEmpty());
    QCOMPARE(nAppId, 0);
}

// Covers the update request and the close paths: what sigRtnwUp carries, how the button locks
// while updating, and when sigForceUpExit fires.
void TestUpdateDialogs::newVersionUpdateAndClose()
{
    CNewVersionWnd wnd;
    QSignalSpy upSpy(&wnd, &CNewVersionWnd::sigRtnwUp);
    QSignalSpy exitSpy(&wnd, &CNewVersionWnd::sigForceUpExit);
    // The cancel button starts hidden; setCancelBtnVisible is the only way this test makes it
    // clickable.
    QVERIFY(child<QPushButton>(&wnd, "cancelBtn")->isHidden());

    wnd.setVerInfo({ver("1.2.0", 1024), ver("1.3.0", 1024)}, {}, QStringLiteral("视频监控"), 1);
    wnd.show();
    QPushButton *pUpdate = child<QPushButton>(&wnd, "updateBtn");
    QTest::mouseClick(pUpdate, Qt::LeftButton);
    QCOMPARE(upSpy.count(), 1);
    // The first signal argument is the whole map of versions to fetch, keyed as in the fill rows.
    const VerMap map = upSpy.at(0).at(0).value<VerMap>();
    QCOMPARE(map.keys(), (QList<int>{10200, 10300}));
    QCOMPARE(map.value(10300).packageUrl, QStringLiteral("https://127.0.0.1/pkg/1.3.0.zip"));
    // With no full package (type 0) and app id 1 given to setVerInfo, the three values after the
    // map are expected as 0, 1, 0.
    QCOMPARE(upSpy.at(0).mid(1), (QVariantList{0, 1, 0}));
    QVERIFY(!pUpdate->isEnabled());
    // While updating, the button shows a waiting text instead of the size.
    QCOMPARE(pUpdate->text(), QStringLiteral("正在更新，请耐心等待"));
    QLabel *pHint = child<QLabel>(&wnd, "appUpNtLbl");
    QVERIFY(pHint->isVisible());
    QCOMPARE(pHint->text(), QStringLiteral("您可到右上角\"升级管理\"中查看进度"));
    // A disabled button cannot ask twice.
    QTest::mouseClick(pUpdate, Qt::LeftButton);
    QCOMPARE(upSpy.count(), 1);

    // A new offer makes it usable again.
    wnd.setVerInfo({ver("1.4.0", 1024)}, {}, QStringLiteral("视频监控"), 1);
    // setVerInfo re-enables the button and hides the hint again, so a later offer is not stuck in
    // the updating state.
    QVERIFY(pUpdate->isEnabled());
    QVERIFY(pHint->isHidden());

    // Closing an offer that is not forced reports nothing.
    QTest::mouseClick(child<QPushButton>(&wnd, "closeBtn"), Qt::LeftButton);
    QVERIFY(!wnd.isVisible());
    QCOMPARE(exitSpy.count(), 0);

    // A forced offer whose close button was left visible reports the exit;
    // its cancel button (never shown by the program) does not.
    wnd.setVerInfo({ver("1.4.0", 1024, 1)}, {}, QStringLiteral("视频监控"), 7);
    // Shown only so the test can click it and prove it emits nothing.
    wnd.setCancelBtnVisible(true);
    wnd.show();
    QTest::mouseClick(child<QPushButton>(&wnd, "cancelBtn"), Qt::LeftButton);
    QCOMPARE(exitSpy.count(), 0);
    wnd.show();
    QTest::mouseClick(child<QPushButton>(&wnd, "closeBtn"), Qt::LeftButton);
    QCOMPARE(exitSpy.count(), 1);
    // The exit signal carries the app id of the current offer, 7, not the earlier 1.
    QCOMPARE(exitSpy.at(0).at(0).toInt(), 7);
    QVERIFY(!wnd.isVisible());
}

// A forced offer with its close button hidden must ignore Escape, while an offer that is not
// forced must close on Escape before the fallback timer.
void TestUpdateDialogs::newVersionForcedOfferCannotBeEscaped()
{
    QWidget host;
    host.resize(800, 600);
    host.show();
    CNewVersionWnd wnd(&host);
    wnd.setVerInfo({ver("2.0.0", 1024, 1)}, {}, QString(), 0);
    // Hiding the close button together with a forced flag is the combination under test.
    wnd.setCloseBtnVisible(false);
    int nResult = -2;
    bool bStillOpen = false;
    // Runs inside exec's loop. bStillOpen records visibility right after Escape, and close() then
    // ends the loop so exec can return.
    QTimer::singleShot(0, &wnd, [&]() {
        QTest::keyClick(&wnd, Qt::Key_Escape);
        bStillOpen = wnd.isVisible();
        // The update itself is the way on.
        wnd.close();
    });
    nResult = wnd.exec();
    QVERIFY(bStillOpen);
    // Closing without the update still ends exec as Rejected.
    QCOMPARE(nResult, int(QDialog::Rejected));

    // An offer that is not forced closes with Escape like with its close button.
    wnd.setVerInfo({ver("2.0.0", 1024, 0)}, {}, QString(), 0);
    bStillOpen = true;
    QTimer::singleShot(0, &wnd, [&]() { QTest::keyClick(&wnd, Qt::Key_Escape); });
    // Fallback so exec cannot hang if Escape is ignored; reaching it would fail the elapsed-time
    // check below.
    QTimer::singleShot(2000, &wnd, [&]() { wnd.close(); });
    QElapsedTimer timer;
    timer.start();
    wnd.exec();
    QVERIFY(timer.elapsed() < 2000);
}

// Only a full package is offered here, so the restored caption shows its single size: 10240 / 1024
// = 10.00MB.
void TestUpdateDialogs::newVersionDownloadFailedRestoresTheButton()
{
    CNewVersionWnd wnd;
    wnd.setVerInfo({}, {ver("5.0.0", 10240, 0, {}, 1)}, QString(), 0);
    wnd.show();
    QTest::mouseClick(child<QPushButton>(&wnd, "updateBtn"), Qt::LeftButton);
    // The default failure reason gives the network text; the disk-full code below gives a
    // different one.
    wnd.showDownFailed();
    QPushButton *pUpdate = child<QPushButton>(&wnd, "updateBtn");
    QVERIFY(pUpdate->isEnabled());
    QCOMPARE(pUpdate->text(), QStringLiteral("立即更新(10.00MB)"));
    QCOMPARE(child<QLabel>(&wnd, "appUpNtLbl")->text(), QStringLiteral("下载失败，请检查网络后重试"));
    QVERIFY(child<QLabel>(&wnd, "appUpNtLbl")->isVisible());
    // A full disk is told as such.
    wnd.showDownFailed(kTaskFailDiskFull);
    QCOMPARE(child<QLabel>(&wnd, "appUpNtLbl")->text(), QStringLiteral("磁盘空间不足，请清理磁盘后重试"));
}

// MainForceUpWnd starts with zeroed progress labels. Its redownload button echoes the map and the
// three values given to setVerInfo, and its close button reports an exit.
void TestUpdateDialogs::forceUpShowsTheFetchedVersionAndButtons()
{
    MainForceUpWnd wnd;
    QSignalSpy redownSpy(&wnd, &MainForceUpWnd::sigRedown);
    QSignalSpy exitSpy(&wnd, &MainForceUpWnd::sigForceUpExit);
    VerMap map;
    map.insert(20300, ver("2.3.0", 1024));
    map.insert(20301, ver("2.3.1", 159744));
    wnd.setVerInfo(map, 0, 0, 1);
    // The server's text, no "V" in front.
    QCOMPARE(child<QLabel>(&wnd, "verTtLbl")->text(), QStringLiteral("2.3.1"));
    // Before any task report, speed, size and progress read zero.
    QCOMPARE(child<QLabel>(&wnd, "dwnSpdLbl")->text(), QStringLiteral("0Kb/s"));
    QCOMPARE(child<QLabel>(&wnd, "dwnSzLbl")->text(), QStringLiteral("0/0"));
    QCOMPARE(child<QProgressBar>(&wnd, "progressBar")->value(), 0);
    // The title is fixed and does not depend on the offered map.
    QCOMPARE(child<QLabel>(&wnd, "titelLbl")->text(), QStringLiteral("OrvaneDwellixCS客户端"));

    wnd.show();
    // Moves off the progress page so the click can be seen switching back to "dwingPage".
    child<QStackedWidget>(&wnd, "stateStkWgt")->setCurrentIndex(1);
    QTest::mouseClick(child<QPushButton>(&wnd, "redwnBtn"), Qt::LeftButton);
    QCOMPARE(redownSpy.count(), 1);
    QCOMPARE(redownSpy.at(0).at(0).value<VerMap>().keys(), map.keys());
    // The trailing values mirror the 0, 0, 1 passed to setVerInfo.
    QCOMPARE(redownSpy.at(0).mid(1), (QVariantList{0, 0, 1}));
    QCOMPARE(child<QStackedWidget>(&wnd, "stateStkWgt")->currentWidget()->objectName(), QStringLiteral("dwingPage"));

    // Unlike the new-version dialog, this close always reports the exit; the value is 0 here.
    QTest::mouseClick(child<QPushButton>(&wnd, "closeBtn"), Qt::LeftButton);
    QVERIFY(!wnd.isVisible());
    QCOMPARE(exitSpy.count(), 1);
    QCOMPARE(exitSpy.at(0).at(0).toInt(), 0);
}

void TestUpdateDialogs::forceUpProgress_data()
{
    QTest::addColumn<int>("kb");
    QTest::addColumn<int>("prog");
    QTest::addColumn<int>("speed");
    QTest::addColumn<QString>("size");
    QTest::addColumn<bool>("sizeShown");
    // Total 159744 KB / 1024 = 156.00MB; 31% of that is 48.36, giving "48.36/156.00MB".
    QTest::newRow("megabytes") << 159744 << 31 << 904 << "48.36/156.00MB" << true;
    // 1572864 KB = 1.50GB, and 50% of it is 0.75GB; the unit follows the total.
    QTest::newRow("gigabytes") << 1572864 << 50 << 12 << "0.75/1.50GB" << true;
    // Nothing to fetch was named: no total, so no size line; the rest moves on.
    QTest::newRow("no version") << -1 << 40 << 300 << "0/0" << false;
}

// A single setTskStat drives the progress bar, the speed in Kb/s and the done/total size line. The
// size line is computed from the percentage and the offered package size.
void TestUpdateDialogs::forceUpProgress()
{
    QFETCH(int, kb);
    QFETCH(int, prog);
    QFETCH(int, speed);
    QFETCH(QString, size);
    QFETCH(bool, sizeShown);
    MainForceUpWnd wnd;
    VerMap map;
    // The "no version" row passes -1 only so this insert is skipped, leaving the map empty.
    if (kb >= 0)
        map.insert(20300, ver("2.3.0", kb));
    wnd.setVerInfo(map, 1, 0, 1);
    wnd.show();
    taskState st;
    st.nDownProg = prog;
    st.nDownSped = speed;
    // Only nDownProg and nDownSped are set; the other taskState members keep their default values.
    wnd.setTskStat(st, 12345);
    QCOMPARE(child<QProgressBar>(&wnd, "progressBar")->value(), prog);
    QCOMPARE(child<QLabel>(&wnd, "dwnSpdLbl")->text(), QStringLiteral("%1Kb/s").arg(speed));
    QCOMPARE(child<QLabel>(&wnd, "dwnSzLbl")->text(), size);
    // isVisible works here because the window was shown above.
    QCOMPARE(child<QLabel>(&wnd, "dwnSzLbl")->isVisible(), sizeShown);
}

// A failing nProcState switches to "dwnErrPage" with a reason text and keeps the last progress. A
// zero-progress report returns to the progress page, and redownloading clears the labels.
void TestUpdateDialogs::forceUpFailureAndZeroProgress()
{
    MainForceUpWnd wnd;
    QSignalSpy redownSpy(&wnd, &MainForceUpWnd::sigRedown);
    VerMap map;
    map.insert(20300, ver("2.3.0", 159744));
    wnd.setVerInfo(map, 0, 0, 1);
    wnd.show();
    QStackedWidget *pStack = child<QStackedWidget>(&wnd, "stateStkWgt");
    taskState st;
    st.nDownProg = 31;
    st.nDownSped = 904;
    wnd.setTskStat(st, 0);

    // A non-zero nProcState counts as a failure; 5 and 1 both give the network text.
    st.nProcState = 5;
    wnd.setTskStat(st, 0);
    QCOMPARE(pStack->currentWidget()->objectName(), QStringLiteral("dwnErrPage"));
    QCOMPARE(child<QLabel>(&wnd, "appUpNtLbl")->text(), QStringLiteral("下载失败请检查网络后重试，"));
    // The failure page keeps the progress reached before the failure.
    QCOMPARE(child<QProgressBar>(&wnd, "progressBar")->value(), 31);

    // A report without progress brings the progress page back as it was.
    st = taskState();
    wnd.setTskStat(st, 0);
    QCOMPARE(pStack->currentWidget()->objectName(), QStringLiteral("dwingPage"));
    // The zero-progress report did not overwrite the earlier size line, which still shows 31% of
    // 156MB.
    QCOMPARE(child<QLabel>(&wnd, "dwnSzLbl")->text(), QStringLiteral("48.36/156.00MB"));

    // From here each state is reported while the error page is showing.
    st.nProcState = kTaskFailDiskFull;
    wnd.setTskStat(st, 0);
    QCOMPARE(child<QLabel>(&wnd, "appUpNtLbl")->text(), QStringLiteral("磁盘空间不足请清理后重试，"));
    // A download that could not be installed is tried again as it is.
    st.nProcState = kTaskFailInstall;
    wnd.setTskStat(st, 0);
    QCOMPARE(child<QLabel>(&wnd, "appUpNtLbl")->text(), QStringLiteral("安装失败，原版本保持不变，"));
    QCOMPARE(child<QPushButton>(&wnd, "redwnBtn")->text(), QStringLiteral("重试"));
    // Leaving the install failure restores the button caption to redownload.
    st.nProcState = 1;
    wnd.setTskStat(st, 0);
    QCOMPARE(child<QLabel>(&wnd, "appUpNtLbl")->text(), QStringLiteral("下载失败请检查网络后重试，"));
    QCOMPARE(child<QPushButton>(&wnd, "redwnBtn")->text(), QStringLiteral("重新下载"));
    // Redownloading resets speed, size and progress to zero before the signal is sent.
    QTest::mouseClick(child<QPushButton>(&wnd, "redwnBtn"), Qt::LeftButton);
    QCOMPARE(pStack->currentWidget()->objectName(), QStringLiteral("dwingPage"));
    QCOMPARE(child<QLabel>(&wnd, "dwnSpdLbl")->text(), QStringLiteral("0Kb/s"));
    QCOMPARE(child<QLabel>(&wnd, "dwnSzLbl")->text(), QStringLiteral("0/0"));
    QCOMPARE(child<QProgressBar>(&wnd, "progressBar")->value(), 0);
    QCOMPARE(redownSpy.count(), 1);
    QCOMPARE(redownSpy.at(0).at(0).value<VerMap>().keys(), (QList<int>{20300}));
    QCOMPARE(redownSpy.at(0).mid(1), (QVariantList{0, 0, 1}));
}

// Each row sets state 2 first and then the row's state, so rows 0 and 5 show what state 2 left
// behind.
void TestUpdateDialogs::aboutStates_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("page");
    QTest::addColumn<bool>("tip");
    // Out-of-range states leave what the previous state showed (state 2 here).
    QTest::newRow("getting") << 1 << "gettingVerPage" << false;
    QTest::newRow("newer version") << 2 << "getNewVerPage" << true;
    QTest::newRow("up to date") << 3 << "curNewestPage" << false;
    QTest::newRow("failed") << 4 << "getFailPage" << false;
    QTest::newRow("0 changes nothing") << 0 << "getNewVerPage" << true;
    QTest::newRow("5 changes nothing") << 5 << "getNewVerPage" << true;
}

// A fresh about dialog opens on the failure page with the new-version tip hidden.
void TestUpdateDialogs::aboutStates()
{
    QFETCH(int, state);
    QFETCH(QString, page);
    QFETCH(bool, tip);
    CCurVerWnd wnd;
    wnd.show();
    QStackedWidget *pStack = child<QStackedWidget>(&wnd, "stackedWidget");
    QCOMPARE(pStack->currentWidget()->objectName(), QStringLiteral("getFailPage"));
    QVERIFY(!child<QLabel>(&wnd, "newVerTip")->isVisible());
    wnd.setCurState(2);
    wnd.setCurState(state);
    QCOMPARE(pStack->currentWidget()->objectName(), page);
    QCOMPARE(child<QLabel>(&wnd, "newVerTip")->isVisible(), tip);
    // The tip label and its button are shown together, and only on the newer-version page.
    QCOMPARE(child<QPushButton>(&wnd, "newVerBtn")->isVisible(), tip);
}

// Clicking the new-version button must hide the dialog before sigAbtClkRgtUp fires. The signal
// carries the lists and the int passed to setVecVerInfo.
void TestUpdateDialogs::aboutUpdateLinkHidesBeforeItReports()
{
    CCurVerWnd wnd;
    QSignalSpy spy(&wnd, &CCurVerWnd::sigAbtClkRgtUp);
    bool bVisibleAtSignal = true;
    // Records visibility at the moment of emission. The spy only proves that the signal fired, not
    // when the dialog was hidden.
    connect(&wnd, &CCurVerWnd::sigAbtClkRgtUp, this, [&]() { bVisibleAtSignal = wnd.isVisible(); });
    wnd.setCurVer(QStringLiteral("2.3.1"));
    QCOMPARE(child<QLabel>(&wnd, "curVerLab")->text(), QStringLiteral("V2.3.1"));
    // The incremental list, the full list and the flag 1 are stored and passed on unchanged in the
    // signal.
    wnd.setVecVerInfo({ver("2.4.0", 10)}, {ver("2.5.0", 20, 0, {}, 1)}, 1);
    wnd.setCurState(2);

    int nResult = -1;
    QTimer::singleShot(0, &wnd, [&]() { QTest::mouseClick(child<QPushButton>(&wnd, "newVerBtn"), Qt::LeftButton); });
    // exec returns because the click hides the dialog.
    nResult = wnd.exec();
    QCOMPARE(spy.count(), 1);
    QVERIFY(!bVisibleAtSignal);
    QCOMPARE(nResult, int(QDialog::Rejected));
    QCOMPARE(spy.at(0).at(0).value<VerList>().first().ver, QStringLiteral("2.4.0"));
    QCOMPARE(spy.at(0).at(1).value<VerList>().first().ver, QStringLiteral("2.5.0"));
    QCOMPARE(spy.at(0).at(2).toInt(), 1);

    // setCurVer always prefixes "V", so an empty version shows just "V".
    wnd.setCurVer(QString());
    QCOMPARE(child<QLabel>(&wnd, "curVerLab")->text(), QStringLiteral("V"));
}

void TestUpdateDialogs::aboutRetryAsksAgainWithTheShownVersion()
{
    // Without an installed version the client answers at once without a
    // request, which shows that the retry asked with the version last shown.
    CCurVerWnd wnd;
    // Spies on the shared client instance rather than on the dialog, because the retry goes
    // through the client.
    QSignalSpy spy(CHttpClient::GetInstance(), &CHttpClient::sigGetVer);
    wnd.setCurVer(QString());
    wnd.setCurState(4);
    wnd.show();
    QTest::mouseClick(child<QPushButton>(&wnd, "retryVerBtn"), Qt::LeftButton);
    QCOMPARE(child<QStackedWidget>(&wnd, "stackedWidget")->currentWidget()->objectName(),
             QStringLiteral("gettingVerPage"));
    // QTRY_COMPARE keeps the event loop running until the signal arrives, so this also holds if
    // the client emits asynchronously.
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toByteArray(), QByteArray("strCurVer is empty"));
    QCOMPARE(spy.at(0).at(1).toInt(), 0);
    // The test expects 0 and 2 after the message text.
    QCOMPARE(spy.at(0).at(2).toInt(), 2);
}

void TestUpdateDialogs::beforeInstallTexts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("closed");
    QTest::addColumn<int>("force");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("note");
    // The title is "即将安装[" followed by the name, "V", the version and "]". The note embeds the
    // third constructor text as the thing being closed.
    QTest::newRow("module") << "视频监控" << "1.2.0" << "应用" << 0 << "即将安装[视频监控V1.2.0]"
                            << "(安装过程将关闭应用，请确保数据已经保存)";
    QTest::newRow("client forced") << "OrvaneDwellixCS客户端" << "2.3.1" << "客户端" << 1
                                   << "即将安装[OrvaneDwellixCS客户端V2.3.1]"
                                   << "(安装过程将关闭客户端，请确保数据已经保存)";
    // Empty name and version leave only the literal "V" inside the brackets.
    QTest::newRow("empty name and version") << "" << "" << "应用" << 0 << "即将安装[V]"
                                            << "(安装过程将关闭应用，请确保数据已经保存)";
    // Texts from the server are shown as they are, placeholders included.
    QTest::newRow("placeholders in the name") << "%2%1" << "1.0" << "应用" << 0 << "即将安装[%2%1V1.0]"
                                              << "(安装过程将关闭应用，请确保数据已经保存)";
}

void TestUpdateDialogs::beforeInstallTexts()
{
    QFETCH(QString, name);
    QFETCH(QString, version);
    QFETCH(QString, closed);
    QFETCH(int, force);
    QFETCH(QString, title);
    QFETCH(QString, note);
    // The constructor takes app type, force flag, name, version, the word for what is closed, and
    // the parent.
    BefInsTipWnd *pWnd = new BefInsTipWnd(1, force, name, version, closed, nullptr);
    pWnd->show();
    QCOMPARE(child<QLabel>(pWnd, "ttitleLbl")->text(), title);
    QCOMPARE(child<QLabel>(pWnd, "ntLbl")->text(), note);
    // The install-later button is hidden only when the force flag is exactly 1.
    QCOMPARE(child<QPushButton>(pWnd, "instLterPshBut")->isVisible(), force != 1);
    QVERIFY(child<QPushButton>(pWnd, "instRgtnwPshBut")->isVisible());
    pWnd->close();
}

void TestUpdateDialogs::beforeInstallResults_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("result");
    // Continuing returns 1 from exec; "later" and Escape both return 0.
    QTest::newRow("continue") << "instRgtnwPshBut" << 1;
    QTest::newRow("later") << "instLterPshBut" << 0;
    QTest::newRow("escape") << "escape" << 0;
}

void TestUpdateDialogs::beforeInstallResults()
{
    QFETCH(QString, action);
    QFETCH(int, result);
    QWidget host;
    host.show();
    // A QPointer, because the dialog is deleted after it answers and a raw pointer would dangle.
    QPointer<BefInsTipWnd> pWnd =
        new BefInsTipWnd(1, 0, QStringLiteral("视频监控"), QStringLiteral("1.2.0"), QStringLiteral("应用"), &host);
    QTimer::singleShot(0, &host, [&]() {
        if (action == QLatin1String("escape"))
            QTest::keyClick(pWnd.data(), Qt::Key_Escape);
        else
            QTest::mouseClick(pWnd->findChild<QPushButton *>(action), Qt::LeftButton);
    });
    // The queued action runs inside this exec, whose return value is the dialog's answer.
    QCOMPARE(pWnd->exec(), result);
    // The dialog is gone once it has answered.
    QTRY_VERIFY(pWnd.isNull());
}

// QTEST_MAIN builds the application object the widgets need, then runs every private slot in
// declaration order.
QTEST_MAIN(TestUpdateDialogs)
#include "tst_update_dialogs.moc"
