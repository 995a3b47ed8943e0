// The update centre, its list and its rows, driven with the progress records
// the main window forwards: states, slots and queue, cancel and retry, newer
// offers, installs, notes, and the pending-install records a row writes.
#include "UpCtrlUILst.h"
#include "UpCtrlWnd.h"
#include "UpInfoItem.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTextEdit>
#include <QtTest>

typedef QVector<versionInfo> VerList;
Q_DECLARE_METATYPE(VerList)

namespace {
versionInfo ver(const QString &strVer, int nKb, int nForce = 0, int nFull = 0, int nAppId = 0)
{
    versionInfo info;
    info.ver = strVer;
    info.fileSize = nKb;
    info.isForceUpdate = nForce;
    info.isFullPackage = nFull;
    info.appId = nAppId;
    info.updateContent = QStringLiteral("notes of ") + strVer;
    info.packageUrl = QStringLiteral("https://127.0.0.1/pkg/") + strVer + QStringLiteral(".zip");
    return info;
}

AppInfo app(int nAppId, const QString &strListVer, const VerList &inc, const VerList &full = {})
{
    AppInfo info;
    info.appId = nAppId;
    info.appName = QStringLiteral("应用%1").arg(nAppId);
    info.ver = strListVer;
    info.vecIncVerInfo = inc;
    info.vecFullVerInfo = full;
    return info;
}

taskState progress(int nProg, int nSpeed = 100, int nProcState = 0)
{
    taskState st;
    st.nDownProg = nProg;
    st.nDownSped = nSpeed;
    st.nProcState = nProcState;
    return st;
}

template <typename T> T *child(QWidget *pWnd, const char *name)
{
    T *p = pWnd->findChild<T *>(QLatin1String(name));
    if (!p)
        qFatal("no child %s", name);
    return p;
}

QString page(UpInfoItem *pRow)
{
    return child<QStackedWidget>(pRow, "stackedWidget")->currentWidget()->objectName();
}

// The applications a download request named, in order.
QList<int> requested(const QSignalSpy &spy)
{
    QList<int> ids;
    for (const QList<QVariant> &args : spy)
        ids << args.at(0).value<taskInfo>().nAppId;
    return ids;
}
}

class TestUpdateCentre : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void sectionsLineUp();

    void rowStates_data();
    void rowStates();
    void rowFill();
    void rowCompare_data();
    void rowCompare();
    void rowProgress();
    void rowInstallGuard();
    void rowRecordsFinishedDownload();
    void rowRecordFileEdges();

    void listAddsRefreshesAndRemoves();

    void sixApplicationsFiveSlots();
    void failureFreesTheSlot_data();
    void failureFreesTheSlot();
    void cancelAndRetry();
    void newerOfferReplacesRunningDownload();
    void withdrawnOffersAndStoppedDownloads();
    void startedElsewhereLeavesTheQueue();
    void mainRowOffers();
    void updateAllOfTheMainSection();
    void installedRowLeavesAndNothingIsLeft();
    void logPage();

private:
    QString recordDir() const { return QCoreApplication::applicationDirPath() + QStringLiteral("/dependConfig"); }
};

void TestUpdateCentre::initTestCase()
{
    qRegisterMetaType<taskInfo>();
    qRegisterMetaType<taskState>();
    qRegisterMetaType<VerList>();
}

void TestUpdateCentre::cleanup()
{
    QDir(recordDir()).removeRecursively();
}

void TestUpdateCentre::rowStates_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("text");    // the state's label
    QTest::addColumn<QString>("button");  // the state's button
    QTest::addColumn<bool>("enabled");
    QTest::newRow("0 idle") << 0 << "orgPage" << "V2.0.1" << "更新" << true;
    QTest::newRow("1 downloading") << 1 << "dwningPage" << "0Kb/s" << "取消" << true;
    QTest::newRow("2 failed") << 2 << "dwningPage" << "下载失败" << "重试" << true;
    QTest::newRow("3 downloaded") << 3 << "dwnFshPage" << "下载完成" << "安装" << true;
    QTest::newRow("4 installing") << 4 << "dwnFshPage" << "下载完成" << "安装中" << false;
    QTest::newRow("5 install failed") << 5 << "dwnFshPage" << "安装失败" << "重试" << true;
    QTest::newRow("6 waiting") << 6 << "dwningPage" << "等待中" << "取消" << true;
}

void TestUpdateCentre::rowStates()
{
    QFETCH(int, state);
    QFETCH(QString, page);
    QFETCH(QString, text);
    QFETCH(QString, button);
    QFETCH(bool, enabled);
    UpInfoItem row;
    row.InitInfo(app(1, QStringLiteral("2.0.1"), {ver("2.0.1", 10)}), 0);
    row.setCurStat(state);
    QCOMPARE(row.getCurStat(), state);
    QCOMPARE(::page(&row), page);
    const char *label = page == QLatin1String("orgPage") ? "verLbl"
                        : page == QLatin1String("dwningPage") ? "dwnSpdLbl" : "fshNtLbl";
    const char *btn = page == QLatin1String("orgPage") ? "upPshBut"
                      : page == QLatin1String("dwningPage") ? "canclPshBut" : "instPshBut";
    QCOMPARE(child<QLabel>(&row, label)->text(), text);
    QCOMPARE(child<QPushButton>(&row, btn)->text(), button);
    QCOMPARE(child<QPushButton>(&row, btn)->isEnabled(), enabled);
    // Failures are red, the rest in their colours.
    const bool bRed = state == 2 || state == 5;
    QCOMPARE(child<QLabel>(&row, label)->styleSheet().contains(QLatin1String("#fb4848")), bRed);
}

void TestUpdateCentre::rowFill()
{
    UpInfoItem fresh;
    QCOMPARE(fresh.getCurStat(), -1);

    // The client's row: the newest version by number, the notes of the last
    // listed one, the sizes added up, forced when any version is.
    UpInfoItem row;
    AppInfo client = app(0, QString(), {ver("1.2.0", 1024, 1), ver("1.2.1", 2048)});
    row.InitInfo(client, 0);
    QCOMPARE(child<QLabel>(&row, "verLbl")->text(), QStringLiteral("V1.2.1"));
    QCOMPARE(row.getForceUp(0), 1);
    QCOMPARE(row.getTskInfo(0).nTaskType, 1);
    QCOMPARE(row.getTskInfo(0).mapVerAndInfo.keys(), (QList<int>{10200, 10201}));
    QSignalSpy logSpy(&row, &UpInfoItem::sigShwUpLog);
    row.slot_clkUpLog();
    QCOMPARE(logSpy.at(0).at(3).toString(), QStringLiteral("notes of 1.2.1"));
    QCOMPARE(logSpy.at(0).at(4).toInt(), 3072);

    client.vecIncVerInfo = {ver("1.2.1", 2048), ver("1.2.0", 1024)};
    row.InitInfo(client, 0);
    QCOMPARE(child<QLabel>(&row, "verLbl")->text(), QStringLiteral("V1.2.1"));
    row.slot_clkUpLog();
    QCOMPARE(logSpy.at(1).at(3).toString(), QStringLiteral("notes of 1.2.0"));
    QCOMPARE(row.getForceUp(0), 0);

    // A newer offer alone counts; an empty one keeps notes and size.
    client.vecIncVerInfo = {ver("1.3.0", 512)};
    row.InitInfo(client, 0);
    row.slot_clkUpLog();
    QCOMPARE(logSpy.at(2).at(4).toInt(), 512);
    client.vecIncVerInfo.clear();
    row.InitInfo(client, 0);
    QCOMPARE(child<QLabel>(&row, "verLbl")->text(), QStringLiteral("V"));
    row.slot_clkUpLog();
    QCOMPARE(logSpy.at(3).at(3).toString(), QStringLiteral("notes of 1.3.0"));
    QCOMPARE(logSpy.at(3).at(4).toInt(), 512);

    // A module row shows what the application list says, and other ids are
    // not its business.
    UpInfoItem module;
    module.InitInfo(app(1, QStringLiteral("3.1.0"), {ver("3.0.9", 10, 0, 0, 1)}), 0);
    QCOMPARE(child<QLabel>(&module, "verLbl")->text(), QStringLiteral("V3.1.0"));
    QCOMPARE(module.getTskInfo(1).nTaskType, 2);
    QCOMPARE(module.getTskInfo(2).nAppId, -1);
    QCOMPARE(module.getForceUp(2), 0);

    // A missing application's install: one forced full version from the list.
    UpInfoItem missing;
    AppInfo newApp = app(1008, QStringLiteral("1.0.2"), {});
    newApp.appBrief = QStringLiteral("直播助手");
    missing.InitInfo(newApp, 1);
    taskInfo t;
    QVERIFY(missing.getNewTskInfo(1008, t));
    QCOMPARE(t.nTaskType, 3);
    QCOMPARE(t.mapVerAndInfo.keys(), (QList<int>{10002}));
    QCOMPARE(t.mapVerAndInfo.first().isFullPackage, 1);
    QCOMPARE(missing.getForceUp(1008), 1);
}

void TestUpdateCentre::rowCompare_data()
{
    QTest::addColumn<VerList>("held");
    QTest::addColumn<VerList>("heldFull");
    QTest::addColumn<VerList>("inc");
    QTest::addColumn<VerList>("full");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("strVer");
    const VerList none;
    QTest::newRow("nothing held") << none << none << VerList{ver("2.2.0", 1)} << VerList{ver("2.3.0", 1, 0, 1)} << 3
                                  << "2.3.0";
    QTest::newRow("newer full over held full") << none << VerList{ver("2.1.0", 1, 0, 1)} << none
                                               << VerList{ver("2.2.0", 1, 0, 1)} << 1 << "2.2.0";
    QTest::newRow("same full") << none << VerList{ver("2.1.0", 1, 0, 1)} << none << VerList{ver("2.1.0", 1, 0, 1)}
                               << 0 << "2.1.0";
    QTest::newRow("full outranks held incremental") << VerList{ver("2.1.0", 1)} << none << none
                                                    << VerList{ver("2.0.0", 1, 0, 1)} << 1 << "2.0.0";
    QTest::newRow("incremental never replaces held full") << none << VerList{ver("2.1.0", 1, 0, 1)}
                                                          << VerList{ver("2.2.0", 1)} << none << 0 << "2.1.0";
    QTest::newRow("newer incremental") << VerList{ver("2.1.0", 1)} << none << VerList{ver("2.1.1", 1)} << none << 1
                                       << "2.1.1";
    QTest::newRow("older incremental") << VerList{ver("2.1.0", 1)} << none << VerList{ver("2.0.9", 1)} << none << 0
                                       << "2.1.0";
    QTest::newRow("no offer") << VerList{ver("2.1.0", 1)} << none << none << none << 2 << "unchanged";
}

void TestUpdateCentre::rowCompare()
{
    QFETCH(VerList, held);
    QFETCH(VerList, heldFull);
    QFETCH(VerList, inc);
    QFETCH(VerList, full);
    QFETCH(int, result);
    QFETCH(QString, strVer);
    UpInfoItem row;
    if (!held.isEmpty() || !heldFull.isEmpty())
        row.InitInfo(app(0, QString(), held, heldFull), 0);
    QString strOut = QStringLiteral("unchanged");
    QCOMPARE(row.compGetWthInItem(inc, full, strOut), result);
    QCOMPARE(strOut, strVer);
    // Comparing changes nothing.
    if (!heldFull.isEmpty())
        QCOMPARE(row.ver(), heldFull.last().ver);
}

void TestUpdateCentre::rowProgress()
{
    UpInfoItem row;
    row.InitInfo(app(1, QStringLiteral("2.0.0"), {ver("2.0.0", 100)}), 0);
    QSignalSpy doneSpy(&row, &UpInfoItem::sigOneDwnSuc);
    QSignalSpy instSpy(&row, &UpInfoItem::sigOneInstStt);
    row.setCurStat(1);

    row.setTskStat(progress(40, 900), 2);  // another application's: nothing
    QCOMPARE(child<QProgressBar>(&row, "progressBar")->value(), 0);
    row.setTskStat(progress(40, 900), 1);
    QCOMPARE(child<QProgressBar>(&row, "progressBar")->value(), 40);
    QCOMPARE(child<QLabel>(&row, "dwnSpdLbl")->text(), QStringLiteral("900Kb/s"));
    row.setTskStat(progress(0, 900), 1);    // shows nothing
    row.setTskStat(progress(50, -1), 1);
    QCOMPARE(child<QProgressBar>(&row, "progressBar")->value(), 40);

    row.setTskStat(progress(40, 0, 3), 1);
    QCOMPARE(row.getCurStat(), 2);
    QCOMPARE(child<QLabel>(&row, "dwnSpdLbl")->text(), QStringLiteral("下载失败"));

    // A late 100 % on an idle row still marks it downloaded.
    row.setCurStat(0);
    row.setTskStat(progress(100), 1);
    QCOMPARE(row.getCurStat(), 3);
    QCOMPARE(doneSpy.count(), 1);
    QCOMPARE(doneSpy.at(0).at(0).toInt(), 1);
    QCOMPARE(doneSpy.at(0).at(1).toString(), QStringLiteral("应用1"));
    QCOMPARE(doneSpy.at(0).at(2).toString(), QStringLiteral("2.0.0"));

    // A failure while installing.
    row.setCurStat(4);
    row.setTskStat(progress(60, 0, 1), 1);
    QCOMPARE(row.getCurStat(), 5);
    QCOMPARE(instSpy.count(), 1);
    QCOMPARE(instSpy.at(0), (QList<QVariant>{1, 1}));
}

void TestUpdateCentre::rowInstallGuard()
{
    UpInfoItem row;
    QDateTime now = QDateTime::currentDateTime();
    row.setClock([&]() { return now; });
    row.InitInfo(app(1, QStringLiteral("2.0.0"), {ver("2.0.0", 100)}), 0);
    QSignalSpy instSpy(&row, &UpInfoItem::sigSttRepInst);
    QPushButton *pInst = child<QPushButton>(&row, "instPshBut");

    row.setCurStat(1);
    row.setTskStat(progress(100), 1);
    now = now.addMSecs(2000);
    pInst->click();  // within 3 s of the end of the download
    QCOMPARE(instSpy.count(), 0);
    now = now.addMSecs(1500);
    pInst->click();
    pInst->click();  // a second press at once
    QCOMPARE(instSpy.count(), 1);
    now = now.addMSecs(3000);
    row.setCurStat(4);
    pInst->click();  // installing: disabled and not its state
    row.slot_clkDwnPshBut();
    QCOMPARE(instSpy.count(), 1);
    row.setCurStat(5);
    pInst->click();
    QCOMPARE(instSpy.count(), 2);
}

void TestUpdateCentre::rowRecordsFinishedDownload()
{
    UpInfoItem row;
    row.InitInfo(app(1, QStringLiteral("2.0.0"), {ver("1.9.0", 100, 0, 0, 1), ver("2.0.0", 100, 0, 0, 1)}), 0);
    row.setVerDcpFleDir(1, {{10900, QStringLiteral("/tmp/v1")}, {20000, QStringLiteral("/tmp/v2")}}, 0);
    const QString strFile = recordDir() + QStringLiteral("/SubAppLstVerInfo.xml");
    // A module's executable lies anywhere; the record is the program folder's.
    const QString strExe = QStringLiteral("/opt/elsewhere/module/Monitor/Monitor.exe");

    for (int nState : {0, 1, 2, 6}) {
        row.setCurStat(nState);
        row.saveDwnSucToFle(1, strExe);
        QVERIFY2(!QFile::exists(strFile), qPrintable(QString::number(nState)));
    }
    row.setCurStat(3);
    row.saveDwnSucToFle(2, strExe);  // not its id
    QVERIFY(!QFile::exists(strFile));
    row.saveDwnSucToFle(1, QStringLiteral("module/Monitor/Monitor.exe"));  // no full path
    QVERIFY(!QFile::exists(strFile));

    row.setCurStat(4);
    row.saveDwnSucToFle(1, strExe);
    QVERIFY(QFile::exists(strFile));

    // Another application, then this one again: replaced, and last.
    UpInfoItem other;
    other.InitInfo(app(1003, QStringLiteral("1.0"), {}, {ver("1.0", 5, 0, 1, 1003)}), 0);
    other.setVerDcpFleDir(1003, {{100, QStringLiteral("/tmp/setup.exe")}}, 1);
    other.setCurStat(5);
    other.saveDwnSucToFle(1003, QStringLiteral("/opt/elsewhere/module/Huddlex/Huddlex.exe"));
    row.saveDwnSucToFle(1, strExe);

    QFile file(strFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray baFile = file.readAll();
    QVERIFY(baFile.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    QDomDocument doc;
    QVERIFY(doc.setContent(baFile));
    const QDomElement root = doc.documentElement();
    QCOMPARE(root.tagName(), QStringLiteral("next_update"));
    const QDomNodeList entries = root.elementsByTagName(QStringLiteral("main_exe_path"));
    QCOMPARE(entries.size(), 2);
    const QDomElement first = entries.at(0).toElement();
    const QDomElement last = entries.at(1).toElement();
    QCOMPARE(first.attribute(QStringLiteral("app_id")), QStringLiteral("1003"));
    QCOMPARE(first.firstChildElement().attribute(QStringLiteral("vertype")), QStringLiteral("1"));
    QCOMPARE(last.attribute(QStringLiteral("app_id")), QStringLiteral("1"));
    QCOMPARE(last.attribute(QStringLiteral("path")), strExe);
    QCOMPARE(last.attribute(QStringLiteral("task_type")), QStringLiteral("2"));
    const QDomNodeList vers = last.elementsByTagName(QStringLiteral("update_ver_info"));
    QCOMPARE(vers.size(), 2);
    QCOMPARE(vers.at(0).toElement().attribute(QStringLiteral("verintvalue")), QStringLiteral("10900"));
    QCOMPARE(vers.at(1).toElement().attribute(QStringLiteral("verpath")), QStringLiteral("/tmp/v2"));
    QCOMPARE(vers.at(1).toElement().attribute(QStringLiteral("vertype")), QStringLiteral("0"));

    // The client's row writes its own file.
    UpInfoItem client;
    client.InitInfo(app(0, QString(), {ver("2.1.0", 1)}), 0);
    client.setVerDcpFleDir(0, {{20100, QStringLiteral("/tmp/c")}}, 0);
    client.setCurStat(3);
    client.saveDwnSucToFle(0, QStringLiteral("/opt/elsewhere/Velorn.exe"));
    QVERIFY(QFile::exists(recordDir() + QStringLiteral("/VelornLstVerInfo.xml")));
}

void TestUpdateCentre::rowRecordFileEdges()
{
    QDir().mkpath(recordDir());
    const QString strFile = recordDir() + QStringLiteral("/SubAppLstVerInfo.xml");
    UpInfoItem row;
    row.InitInfo(app(1, QStringLiteral("2.0.0"), {ver("2.0.0", 100)}), 0);
    row.setVerDcpFleDir(1, {{20000, QStringLiteral("/tmp/v2")}}, 0);
    row.setCurStat(3);

    // Too short to hold anything: started afresh.
    QFile shortFile(strFile);
    QVERIFY(shortFile.open(QIODevice::WriteOnly));
    shortFile.write(QByteArray(39, 'x'));
    shortFile.close();
    row.saveDwnSucToFle(1, QStringLiteral("/opt/Monitor.exe"));
    QDomDocument doc;
    QFile file(strFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(doc.setContent(&file));
    file.close();
    QCOMPARE(doc.documentElement().elementsByTagName(QStringLiteral("main_exe_path")).size(), 1);

    // A damaged file is left as it is.
    const QByteArray baDamaged = "<next_update><main_exe_path app_id=\"7\" path=\"/x\"</next_update>";
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(baDamaged);
    file.close();
    row.saveDwnSucToFle(1, QStringLiteral("/opt/Monitor.exe"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), baDamaged);
    file.close();

    // A link in its place is not followed.
    QFile::remove(strFile);
    const QString strTarget = recordDir() + QStringLiteral("/target.xml");
    QFile target(strTarget);
    QVERIFY(target.open(QIODevice::WriteOnly));
    target.write("keep");
    target.close();
    QVERIFY(QFile::link(strTarget, strFile));
    row.saveDwnSucToFle(1, QStringLiteral("/opt/Monitor.exe"));
    QVERIFY(target.open(QIODevice::ReadOnly));
    QCOMPARE(target.readAll(), QByteArray("keep"));
}

void TestUpdateCentre::listAddsRefreshesAndRemoves()
{
    UpCtrlUILst list;
    QSignalSpy delSpy(&list, &UpCtrlUILst::sigDelOneTask);
    list.appendOneHasNew(app(1, QStringLiteral("2.0.0"), {ver("2.0.0", 10)}), 0, QPixmap(4, 4));
    list.appendOneHasNew(app(1003, QStringLiteral("1.5"), {ver("1.5", 10)}), 0, QPixmap(4, 4));
    QCOMPARE(list.count(), 2);
    QCOMPARE(list.getAllAppId(), (QList<int>{1, 1003}));

    // The same newest version changes nothing; a newer one refills the row,
    // which keeps showing its download.
    UpInfoItem *pRow = list.itemOfApp(1);
    pRow->setCurStat(1);
    pRow->setTskStat(progress(30), 1);
    list.appendOneHasNew(app(1, QStringLiteral("2.0.0"), {ver("2.0.0", 10)}), 0, QPixmap());
    QCOMPARE(list.getItemForceUp(1), 0);
    list.appendOneHasNew(app(1, QStringLiteral("2.1.0"), {ver("2.1.0", 10, 1)}), 0, QPixmap());
    QCOMPARE(list.getItemForceUp(1), 1);
    QCOMPARE(pRow->ver(), QStringLiteral("2.1.0"));
    QCOMPARE(pRow->getCurStat(), 1);
    QCOMPARE(child<QProgressBar>(pRow, "progressBar")->value(), 30);
    QCOMPARE(list.count(), 2);
    // The row never knows its task's id: nothing is deleted by a made-up one.
    QCOMPARE(delSpy.count(), 0);

    // Only idle or failed rows are handed out by the idle variant.
    QCOMPARE(list.getIdleItemUpInfAndSetStt(1).nAppId, -1);
    list.setWaitStt({0, -3, 1003, 42});
    QCOMPARE(list.getItemState(1003), 6);
    QCOMPARE(list.getIdleItemUpInfAndSetStt(1003).nAppId, -1);
    list.setItemState(1003, 2);
    QCOMPARE(list.getUnDwnAppIds(), (QList<int>{1003}));
    QCOMPARE(list.getIdleItemUpInfAndSetStt(1003).nAppId, 1003);
    QCOMPARE(list.getItemState(1003), 1);
    QCOMPARE(list.getItemUpInfAndSetStt(0).nAppId, -1);
    QCOMPARE(list.getItemUpInfAndSetStt(-1).nAppId, -1);

    list.removeItem(1);
    QCOMPARE(list.count(), 1);
    QCOMPARE(list.getItemState(1), -1);
    QCOMPARE(list.getItemForceUp(1), 0);
    taskInfo t;
    QMap<int, QString> dirs;
    QCOMPARE(list.takeItemInstInfo(1, t, dirs), 0);
    list.appendOneHasNew(app(1, QStringLiteral("2.2.0"), {ver("2.2.0", 10)}), 0, QPixmap(4, 4));
    QCOMPARE(list.getAllAppId(), (QList<int>{1, 1003}));
    QCOMPARE(list.itemWidget(list.item(list.count() - 1)), static_cast<QWidget *>(list.itemOfApp(1)));
}

void TestUpdateCentre::sixApplicationsFiveSlots()
{
    UpCtrlWnd centre;
    QSignalSpy startSpy(&centre, &UpCtrlWnd::sigUpdwnRgtnw);
    QSignalSpy doneSpy(&centre, &UpCtrlWnd::sigOneDwnSuc);
    UpCtrlUILst *pList = child<UpCtrlUILst>(&centre, "listWidget");
    const QList<int> ids{1, 2, 3, 4, 5, 6};
    for (int nId : ids)
        centre.appOneAppItem(app(nId, QStringLiteral("1.1"), {ver("1.1", 100, 0, 0, nId)}), 0);
    centre.show();
    QVERIFY(child<QPushButton>(&centre, "allUpPshButSec")->isVisible());

    // Each row asks on its own: five start, the sixth waits.
    for (int nId : ids)
        child<QPushButton>(pList->itemOfApp(nId), "upPshBut")->click();
    QCOMPARE(requested(startSpy), (QList<int>{1, 2, 3, 4, 5}));
    QCOMPARE(centre.getDwningCnt(), 5);
    QCOMPARE(centre.getWaitCnt(), 1);
    QCOMPARE(pList->getItemState(6), 6);
    QCOMPARE(child<QLabel>(pList->itemOfApp(6), "dwnSpdLbl")->text(), QStringLiteral("等待中"));

    // One finishes: the main window hears of it, the waiting one starts.
    centre.setItemTaskStat(3, progress(100), 0);
    QCOMPARE(pList->getItemState(3), 3);
    QCOMPARE(doneSpy.count(), 1);
    QCOMPARE(doneSpy.at(0).at(0).toInt(), 3);
    QCOMPARE(requested(startSpy), (QList<int>{1, 2, 3, 4, 5, 6}));
    QCOMPARE(pList->getItemState(6), 1);
    QCOMPARE(centre.getWaitCnt(), 0);
    QCOMPARE(centre.getDwningCnt(), 5);
    // The task handed over is the row's own.
    const taskInfo t6 = startSpy.last().at(0).value<taskInfo>();
    QCOMPARE(t6.nTaskType, 2);
    QCOMPARE(t6.mapVerAndInfo.keys(), (QList<int>{101}));
}

void TestUpdateCentre::failureFreesTheSlot_data()
{
    QTest::addColumn<int>("prog");
    QTest::newRow("at the start") << 0;
    QTest::newRow("half way") << 50;
    QTest::newRow("after the last byte") << 100;
}

void TestUpdateCentre::failureFreesTheSlot()
{
    QFETCH(int, prog);
    UpCtrlWnd centre;
    QSignalSpy startSpy(&centre, &UpCtrlWnd::sigUpdwnRgtnw);
    UpCtrlUILst *pList = child<UpCtrlUILst>(&centre, "listWidget");
    for (int nId = 1; nId <= 6; ++nId)
        centre.appOneAppItem(app(nId, QStringLiteral("1.1"), {ver("1.1", 100, 0, 0, nId)}), 0);
    centre.show();
    QTest::mouseClick(child<QPushButton>(&centre, "allUpPshButSec"), Qt::LeftButton);
    QCOMPARE(requested(startSpy), (QList<int>{1, 2, 3, 4, 5}));
    QCOMPARE(pList->getItemState(6), 6);
    QVERIFY(!child<QPushButton>(&centre, "allUpPshButSec")->isVisible());

    centre.setItemTaskStat(2, progress(prog, 0, 1), 0);
    QCOMPARE(pList->getItemState(2), 2);
    QCOMPARE(child<QLabel>(pList->itemOfApp(2), "dwnSpdLbl")->text(), QStringLiteral("下载失败"));
    // Its slot goes to the waiting row, and "全部更新" is offered again.
    QCOMPARE(requested(startSpy).last(), 6);
    QCOMPARE(pList->getItemState(6), 1);
    QCOMPARE(centre.getDwningCnt(), 5);
    QVERIFY(child<QPushButton>(&centre, "allUpPshButSec")->isVisible());

    // A failure while installing holds no download slot.
    centre.setItemState(4, 4);
    centre.setItemTaskStat(4, progress(100, 0, 1), 60);
    QCOMPARE(pList->getItemState(4), 5);
}

void TestUpdateCentre::cancelAndRetry()
{
    UpCtrlWnd centre;
    QSignalSpy startSpy(&centre, &UpCtrlWnd::sigUpdwnRgtnw);
    QSignalSpy cancelSpy(&centre, &UpCtrlWnd::sigCanclDwn);
    QSignalSpy doneSpy(&centre, &UpCtrlWnd::sigOneDwnSuc);
    UpCtrlUILst *pList = child<UpCtrlUILst>(&centre, "listWidget");
    for (int nId = 1; nId <= 7; ++nId)
        centre.appOneAppItem(app(nId, QStringLiteral("1.1"), {ver("1.1", 100, 0, 0, nId)}), 0);
    centre.show();
    for (int nId = 1; nId <= 7; ++nId)
        child<QPushButton>(pList->itemOfApp(nId), "upPshBut")->click();
    QCOMPARE(centre.getWaitCnt(), 2);

    // Leaving the queue frees nothing and tells the main window nothing.
    child<QPushButton>(pList->itemOfApp(7), "canclPshBut")->click();
    QCOMPARE(pList->getItemState(7), 0);
    QCOMPARE(centre.getWaitCnt(), 1);
    QCOMPARE(cancelSpy.count(), 0);

    // Cancelling a download frees its slot at once for the next in line.
    pList->itemOfApp(2)->setTskStat(progress(40), 2);
    child<QPushButton>(pList->itemOfApp(2), "canclPshBut")->click();
    QCOMPARE(cancelSpy.count(), 1);
    QCOMPARE(cancelSpy.at(0).at(0).toInt(), 2);
    QCOMPARE(pList->getItemState(2), 0);
    QCOMPARE(child<QProgressBar>(pList->itemOfApp(2), "progressBar")->value(), 0);
    QCOMPARE(requested(startSpy).last(), 6);
    QCOMPARE(centre.getWaitCnt(), 0);
    QCOMPARE(doneSpy.count(), 0);

    // A failed row's retry asks again; without a free slot it waits.
    centre.setItemTaskStat(1, progress(20, 0, 2), 0);
    QCOMPARE(pList->getItemState(1), 2);
    child<QPushButton>(pList->itemOfApp(2), "upPshBut")->click();  // takes the freed slot
    QCOMPARE(requested(startSpy).last(), 2);
    child<QPushButton>(pList->itemOfApp(1), "canclPshBut")->click();  // "重试"
    QCOMPARE(pList->getItemState(1), 6);
    centre.setItemTaskStat(3, progress(100), 0);
    QCOMPARE(requested(startSpy).last(), 1);
    QCOMPARE(pList->getItemState(1), 1);
}

void TestUpdateCentre::newerOfferReplacesRunningDownload()
{
    UpCtrlWnd centre;
    QSignalSpy startSpy(&centre, &UpCtrlWnd::sigUpdwnRgtnw);
    QSignalSpy cancelSpy(&centre, &UpCtrlWnd::sigCanclDwn);
    QSignalSpy doneSpy(&centre, &UpCtrlWnd::sigOneDwnSuc);
    UpCtrlUILst *pList = child<UpCtrlUILst>(&centre, "listWidget");
    for (int nId = 1; nId <= 6; ++nId)
        centre.appOneAppItem(app(nId, QStringLiteral("1.1"), {ver("1.1", 100, 0, 0, nId)}), 0);
    for (int nId = 1; nId <= 6; ++nId)
        child<QPushButton>(pList->itemOfApp(nId), "upPshBut")->click();
    pList->itemOfApp(1)->setTskStat(progress(60), 1);

    // Application 1 gets a newer offer while its older one downloads: the old
    // download is cancelled and its slot freed, the waiting row takes the
    // slot, and the newer offer queues behind it.
    centre.appOneAppItem(app(1, QStringLiteral("1.2"), {ver("1.2", 100, 0, 0, 1)}), 0);
    QCOMPARE(cancelSpy.count(), 1);
    QCOMPARE(cancelSpy.at(0).at(0).toInt(), 1);
    QCOMPARE(requested(startSpy), (QList<int>{1, 2, 3, 4, 5, 6}));
    QCOMPARE(pList->getItemState(1), 6);
    QCOMPARE(child<QProgressBar>(pList->itemOfApp(1), "progressBar")->value(), 0);
    QCOMPARE(doneSpy.count(), 0);

    // When a slot frees it is the newer version that is fetched.
    centre.setItemTaskStat(2, progress(100), 0);
    QCOMPARE(requested(startSpy).last(), 1);
    QCOMPARE(startSpy.last().at(0).value<taskInfo>().mapVerAndInfo.keys(), (QList<int>{102}));

    // With a free slot the newer offer starts at once.
    centre.setItemTaskStat(3, progress(100), 0);
    pList->itemOfApp(1)->setTskStat(progress(10), 1);
    centre.appOneAppItem(app(1, QStringLiteral("1.3"), {ver("1.3", 100, 0, 0, 1)}), 0);
    QCOMPARE(cancelSpy.count(), 2);
    QCOMPARE(requested(startSpy).last(), 1);
    QCOMPARE(startSpy.last().at(0).value<taskInfo>().mapVerAndInfo.keys(), (QList<int>{103}));
    QCOMPARE(pList->getItemState(1), 1);
    QCOMPARE(centre.getDwningCnt(), 4);
}

void TestUpdateCentre::withdrawnOffersAndStoppedDownloads()
{
    UpCtrlWnd centre;
    QSignalSpy startSpy(&centre, &UpCtrlWnd::sigUpdwnRgtnw);
    QSignalSpy cancelSpy(&centre, &UpCtrlWnd::sigCanclDwn);
    UpCtrlUILst *pList = child<UpCtrlUILst>(&centre, "listWidget");
    for (int nId = 1; nId <= 7; ++nId)
        centre.appOneAppItem(app(nId, QStringLiteral("1.1"), {ver("1.1", 100, 0, 0, nId)}), 0);
    for (int nId = 1; nId <= 7; ++nId)
        child<QPushButton>(pList->itemOfApp(nId), "upPshBut")->click();
    QCOMPARE(centre.getWaitCnt(), 2);

    // Withdrawn while it downloads: the row goes, its download is cancelled
    // and its slot goes to the first that waits.
    centre.withdrawItem(2);
    QCOMPARE(pList->getItemState(2), -1);
    QCOMPARE(cancelSpy.count(), 1);
    QCOMPARE(cancelSpy.at(0).at(0).toInt(), 2);
    QCOMPARE(requested(startSpy).last(), 6);
    QCOMPARE(centre.getDwningCnt(), 5);
    // Withdrawn while it waits: it leaves the queue, nothing to cancel.
    centre.withdrawItem(7);
    QCOMPARE(pList->getItemState(7), -1);
    QCOMPARE(centre.getWaitCnt(), 0);
    QCOMPARE(cancelSpy.count(), 1);
    // A finished download stays to be installed.
    centre.setItemTaskStat(3, progress(100), 0);
    centre.withdrawItem(3);
    QCOMPARE(pList->getItemState(3), 3);

    // The main window gave the application's download to another task: the
    // row is on offer again and holds nothing.
    centre.stopItemDownload(4);
    QCOMPARE(pList->getItemState(4), 0);
    QCOMPARE(cancelSpy.count(), 1);
    QCOMPARE(centre.getDwningCnt(), 3);
    // A row that leaves after its installation cancels nothing.
    centre.setItemTaskStat(5, progress(100), 0);
    centre.setItemState(5, 4);
    centre.setItemTaskStat(5, progress(0), 100);
    QCOMPARE(pList->getItemState(5), -1);
    QCOMPARE(cancelSpy.count(), 1);
}

// "全部更新" without a free slot queues rows that stay idle or failed; the
// main window starting one of them otherwise (the install of a missing
// application) takes it out of the queue, so a freed slot never starts a
// download that would replace that install.
void TestUpdateCentre::startedElsewhereLeavesTheQueue()
{
    UpCtrlWnd centre;
    QSignalSpy startSpy(&centre, &UpCtrlWnd::sigUpdwnRgtnw);
    UpCtrlUILst *pList = child<UpCtrlUILst>(&centre, "listWidget");
    QString strVer;
    centre.initMainUpItem({ver("2.1.0", 10)}, {}, strVer);
    for (int nId = 1; nId <= 7; ++nId)
        centre.appOneAppItem(app(nId, QStringLiteral("1.1"), {ver("1.1", 100, 0, 0, nId)}), 0);
    for (int nId = 1; nId <= 5; ++nId)
        child<QPushButton>(pList->itemOfApp(nId), "upPshBut")->click();
    // Row 7's download failed earlier.
    pList->setItemState(7, 2);
    child<QPushButton>(&centre, "allUpPshBut")->click();
    QCOMPARE(centre.getWaitCnt(), 3);
    QCOMPARE(pList->getItemState(6), 0);
    QCOMPARE(pList->getItemState(7), 2);

    centre.stopItemDownload(6);
    centre.stopItemDownload(7);
    QCOMPARE(centre.getWaitCnt(), 1);
    QCOMPARE(pList->getItemState(6), 0);
    QCOMPARE(pList->getItemState(7), 2);
    // Two downloads end: the client, still queued, starts; 6 and 7 do not.
    centre.setItemTaskStat(1, progress(100), 0);
    centre.setItemTaskStat(2, progress(100), 0);
    QCOMPARE(requested(startSpy), (QList<int>{1, 2, 3, 4, 5, 0}));
    QCOMPARE(centre.getWaitCnt(), 0);
}

// The client's section and the applications' section line up: their titles
// start where their rows start.
void TestUpdateCentre::sectionsLineUp()
{
    UpCtrlWnd centre;
    QString strVer;
    centre.initMainUpItem({ver("2.1.0", 10)}, {}, strVer);
    centre.appOneAppItem(app(1, QStringLiteral("1.1"), {ver("1.1", 100, 0, 0, 1)}), 0);
    centre.show();
    QVERIFY(QTest::qWaitForWindowExposed(&centre));
    auto left = [&](QWidget *p) { return p->mapTo(&centre, QPoint(0, 0)).x(); };
    QWidget *pMainTitle = child<QWidget>(&centre, "frmUpTtlLbl");
    QWidget *pAppTitle = child<QWidget>(&centre, "appUpTtlLbl");
    QVERIFY(pMainTitle->isVisible() && pAppTitle->isVisible());
    const int nRows = left(child<UpInfoItem>(&centre, "velornUpItWgt"));
    QCOMPARE(left(child<UpCtrlUILst>(&centre, "listWidget")->itemOfApp(1)), nRows);
    QCOMPARE(left(pMainTitle), nRows);
    QCOMPARE(left(pAppTitle), nRows);
}

void TestUpdateCentre::mainRowOffers()
{
    UpCtrlWnd centre;
    QSignalSpy cancelSpy(&centre, &UpCtrlWnd::sigCanclDwn);
    QSignalSpy startSpy(&centre, &UpCtrlWnd::sigUpdwnRgtnw);
    QWidget *pSection = child<QWidget>(&centre, "velornUpWgt");
    UpInfoItem *pMain = child<UpInfoItem>(&centre, "velornUpItWgt");
    QString strVer = QStringLiteral("kept");

    QCOMPARE(centre.initMainUpItem({}, {}, strVer), 0);
    QVERIFY(pSection->isHidden());
    QCOMPARE(strVer, QStringLiteral("kept"));

    QCOMPARE(centre.initMainUpItem({ver("2.1.0", 10)}, {}, strVer), 3);
    QVERIFY(!pSection->isHidden());
    QCOMPARE(strVer, QStringLiteral("2.1.0"));
    // The name is wider than its label: cut there, whole as the tool tip.
    QCOMPARE(child<QLabel>(pMain, "orgAppNmLbl")->toolTip(), QStringLiteral("OrvaneDwellixCS客户端"));
    QVERIFY(!child<QLabel>(pMain, "appLogoLbl")->pixmap(Qt::ReturnByValue).isNull());
    QCOMPARE(centre.initMainUpItem({ver("2.1.0", 10)}, {}, strVer), 0);

    // A newer offer while the older one downloads: cancelled, back to idle.
    child<QPushButton>(pMain, "upPshBut")->click();
    QCOMPARE(pMain->getCurStat(), 1);
    QCOMPARE(requested(startSpy), (QList<int>{0}));
    QCOMPARE(startSpy.at(0).at(0).value<taskInfo>().nTaskType, 1);
    QCOMPARE(centre.initMainUpItem({ver("2.1.0", 10), ver("2.2.0", 10)}, {}, strVer), 1);
    QCOMPARE(cancelSpy.count(), 1);
    QCOMPARE(cancelSpy.at(0).at(0).toInt(), 0);
    QCOMPARE(pMain->getCurStat(), 0);
    QCOMPARE(pMain->ver(), QStringLiteral("2.2.0"));
    QCOMPARE(centre.getDwningCnt(), 0);

    QCOMPARE(centre.initMainUpItem({}, {}, strVer), 0);
    QVERIFY(pSection->isHidden());
}

void TestUpdateCentre::updateAllOfTheMainSection()
{
    UpCtrlWnd centre;
    QSignalSpy startSpy(&centre, &UpCtrlWnd::sigUpdwnRgtnw);
    UpCtrlUILst *pList = child<UpCtrlUILst>(&centre, "listWidget");
    QString strVer;
    centre.initMainUpItem({ver("2.1.0", 10, 1)}, {}, strVer);
    for (int nId = 1; nId <= 6; ++nId)
        centre.appOneAppItem(app(nId, QStringLiteral("1.1"), {ver("1.1", 100, 0, 0, nId)}), 0);
    centre.show();
    QVERIFY(child<QPushButton>(&centre, "allUpPshBut")->isVisible());
    QVERIFY(!child<QPushButton>(&centre, "allUpPshButSec")->isVisible());

    // The client and three rows start (its download is counted against the
    // module rows once more); the other three wait.
    QTest::mouseClick(child<QPushButton>(&centre, "allUpPshBut"), Qt::LeftButton);
    QCOMPARE(requested(startSpy), (QList<int>{0, 1, 2, 3}));
    QCOMPARE(startSpy.at(0).at(1).toInt(), 1);  // the client's offer is forced
    for (int nId : {4, 5, 6})
        QCOMPARE(pList->getItemState(nId), 6);
    QCOMPARE(centre.getWaitCnt(), 3);
    QVERIFY(!child<QPushButton>(&centre, "allUpPshBut")->isVisible());
}

void TestUpdateCentre::installedRowLeavesAndNothingIsLeft()
{
    UpCtrlWnd centre;
    QSignalSpy noneSpy(&centre, &UpCtrlWnd::sigNoneUp);
    QSignalSpy instSpy(&centre, &UpCtrlWnd::sigInstRgtNw);
    UpCtrlUILst *pList = child<UpCtrlUILst>(&centre, "listWidget");
    QStackedWidget *pStack = child<QStackedWidget>(&centre, "stackWgt");

    centre.show();
    QCOMPARE(pStack->currentWidget()->objectName(), QStringLiteral("withoutUpPage"));
    QCOMPARE(noneSpy.count(), 1);
    centre.hide();

    centre.appOneAppItem(app(1, QStringLiteral("2.0.0"), {ver("2.0.0", 100, 0, 0, 1)}), 0);
    centre.show();
    QCOMPARE(pStack->currentWidget()->objectName(), QStringLiteral("shwUpSttPage"));
    centre.setItemState(1, 1);
    QCOMPARE(centre.getDwningCnt(), 1);
    centre.setItemTaskStat(1, progress(100), 0);
    QCOMPARE(pList->getItemState(1), 3);

    // Install asks the main window; it hands the folders over and the row
    // shows "installing" until the installation reports its end.
    QTest::qWait(10);
    pList->itemOfApp(1)->setClock([]() { return QDateTime::currentDateTime().addSecs(10); });
    child<QPushButton>(pList->itemOfApp(1), "instPshBut")->click();
    QCOMPARE(instSpy.count(), 1);
    QCOMPARE(instSpy.at(0).at(0).toInt(), 1);
    centre.setItemVerDcpFleDir(1, {{20000, QStringLiteral("/tmp/v")}}, 0);
    taskInfo t;
    QMap<int, QString> dirs;
    QCOMPARE(centre.takeItemInstInfo(1, t, dirs), 0);
    QCOMPARE(dirs.value(20000), QStringLiteral("/tmp/v"));
    QCOMPARE(t.nAppId, 1);
    QCOMPARE(pList->getItemState(1), 4);

    centre.setItemTaskStat(1, progress(100), 100);
    QCOMPARE(pList->count(), 0);
    QCOMPARE(pStack->currentWidget()->objectName(), QStringLiteral("withoutUpPage"));
    QCOMPARE(noneSpy.count(), 2);
}

void TestUpdateCentre::logPage()
{
    UpCtrlWnd centre;
    QSignalSpy startSpy(&centre, &UpCtrlWnd::sigUpdwnRgtnw);
    UpCtrlUILst *pList = child<UpCtrlUILst>(&centre, "listWidget");
    QStackedWidget *pStack = child<QStackedWidget>(&centre, "stackWgt");
    centre.resize(400, 700);
    centre.appOneAppItem(app(1, QStringLiteral("2.0.0"), {ver("2.0.0", 12800, 0, 0, 1)}), 0);
    centre.show();

    child<QPushButton>(pList->itemOfApp(1), "upLogPshBut")->click();
    QWidget *pLogPage = pStack->currentWidget();
    QCOMPARE(pLogPage->objectName(), QStringLiteral("someUpLogPage"));
    QCOMPARE(child<QLabel>(pLogPage, "verLbl")->text(), QStringLiteral("V2.0.0"));
    QCOMPARE(child<QLabel>(pLogPage, "orgAppNmLbl")->text(), QStringLiteral("应用1"));
    QCOMPARE(child<QTextEdit>(&centre, "updateContent")->toPlainText(), QStringLiteral("notes of 2.0.0"));
    QPushButton *pNow = child<QPushButton>(&centre, "upRgtnwOnePshBut");
    QCOMPARE(pNow->text(), QStringLiteral("立即更新(12.50MB)"));

    // The notes' box grows with its text between 24 px and the panel's
    // height less 278 px, and the button follows 40 px below it.
    QTextEdit *pNotes = child<QTextEdit>(&centre, "updateContent");
    const int nOneLine = pNotes->height();
    QVERIFY2(nOneLine >= 24 && nOneLine < 60, qPrintable(QString::number(nOneLine)));
    QCOMPARE(pNow->y(), pNotes->y() + nOneLine + 40);
    centre.slot_shwUpLog(1, QStringLiteral("应用1"), QStringLiteral("2.0.0"),
                         QVector<QString>(60, QStringLiteral("一行说明")).toList().join(QLatin1Char('\n')), 1048576);
    QCOMPARE(pNotes->height(), 700 - 278);
    QCOMPARE(pNotes->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    QCOMPARE(pNow->y(), pNotes->y() + pNotes->height() + 40);
    QCOMPARE(pNow->text(), QStringLiteral("立即更新(1.00GB)"));

    pNow->click();
    QCOMPARE(pStack->currentWidget()->objectName(), QStringLiteral("shwUpSttPage"));
    QCOMPARE(requested(startSpy), (QList<int>{1}));
    QCOMPARE(pList->getItemState(1), 1);
    // Pressed again the row starts afresh: the main window's new download
    // replaces the running one, and the row still counts once.
    child<QPushButton>(&centre, "returnPshBut")->click();
    centre.slot_shwUpLog(1, QStringLiteral("应用1"), QStringLiteral("2.0.0"), QString(), 1);
    pNow->click();
    QCOMPARE(requested(startSpy), (QList<int>{1, 1}));
    QCOMPARE(pList->getItemState(1), 1);
    QCOMPARE(centre.getDwningCnt(), 1);

    // Downloaded and installing: a new download would replace, and so stop,
    // the installation; "立即更新" leaves everything as it is.
    centre.setItemTaskStat(1, progress(100), 0);
    centre.setItemState(1, 4);
    child<QPushButton>(&centre, "returnPshBut")->click();
    centre.slot_shwUpLog(1, QStringLiteral("应用1"), QStringLiteral("2.0.0"), QString(), 1);
    pNow->click();
    QCOMPARE(requested(startSpy), (QList<int>{1, 1}));
    QCOMPARE(pList->getItemState(1), 4);
    QCOMPARE(centre.getWaitCnt(), 0);
}

QTEST_MAIN(TestUpdateCentre)
#include "tst_update_centre.moc"
