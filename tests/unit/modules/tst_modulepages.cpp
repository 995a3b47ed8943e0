// The four module pages as Monitor uses them: what their call record says for
// each member, what they ask of the cloud and what they show from its answers.
#include "Alarmdesk.h"
#include "CLivewall.h"
#include "CSitegear.h"
#include "CTapedeck.h"
#include "MiniCloud.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPainter>
#include <QStyleOptionComboBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// The session the host would hand over; credentials of distinct lengths so
// that the record shows which one went where.
const QList<QPair<QString, QString>> kSession = {
    {"ParentWnd", "4242"},
    {"Token", "tok-0123456789"},
    {"RefreshToken", "ref-01234567"},
    {"ServerUrl", ""}, // filled per test
    {"Appkey", "ak-77"},
    {"AccessToken", "acc-0123"},
    {"TrustAccessToken", "tru-01"},
    {"AesKey", "0123456789abcdef"},
    {"CfgPath", "/opt/velorn/module/Monitor/CSC/default/global_cfg.cfg"},
    {"NewWnd", "0"},
    {"PushedMsgId", "-1"},
    {"DcLogUrl", "https://dc.example.test/log"},
    {"CmDclogUrl", "os=linux&ver=1.0"},
    {"Phone", "13800000000"},
    {"UserId", "42"},
    {"CompanyId", "7"},
    {"LocOrCld", "2"},
    {"CldSavePath", "/opt/velorn/module/Monitor/CSC/cloud"},
};
// Each tag is the character count of the matching kSession value. Keys without a tag, such as
// CompanyId or CfgPath, are recorded as given.
const QHash<QString, QString> kMasked = {{"Token", "<len 14>"},       {"RefreshToken", "<len 12>"},
                                         {"AccessToken", "<len 8>"},  {"TrustAccessToken", "<len 6>"},
                                         {"AesKey", "<len 16>"},      {"Appkey", "<len 5>"},
                                         {"CmDclogUrl", "<len 16>"},  {"Phone", "<len 11>"},
                                         {"UserId", "<len 2>"}};

// The live page's keys in their order. The other key lists are derived from this one, so their
// orders always agree.
const QStringList kLiveKeys = {"ParentWnd", "Token", "RefreshToken", "ServerUrl", "Appkey", "AccessToken",
                               "TrustAccessToken", "AesKey", "CfgPath", "NewWnd", "PushedMsgId", "DcLogUrl",
                               "CmDclogUrl", "Phone", "UserId", "CompanyId"};
// Playback adds the two recording-source keys at the end.
const QStringList kPlaybackKeys = kLiveKeys + QStringList{"LocOrCld", "CldSavePath"};
// The first 13 keys, ParentWnd through CmDclogUrl, so Phone, UserId and CompanyId are left out.
const QStringList kAlarmKeys = kLiveKeys.mid(0, 13);
// Takes the list by value, so the caller's list stays unchanged.
QStringList without(QStringList keys, const QString &key)
{
    keys.removeAll(key);
    return keys;
}
// The 12 alarm keys without TrustAccessToken.
const QStringList kDeviceKeys = without(kAlarmKeys, "TrustAccessToken");

// Builds "Key:value;Key:value" in the order of keys. The value comes from kSession, ServerUrl is
// always replaced by server, then overrides apply, and with masked the length tag replaces all of
// them. A key missing from kSession gives "Key:". For example, keys {ParentWnd, NewWnd} give
// "ParentWnd:4242;NewWnd:0".
QString params(const QStringList &keys, const QString &server, bool masked = false,
               const QHash<QString, QString> &overrides = {})
{
    QStringList out;
    for (const QString &k : keys) {
        QString v;
        // A linear scan through the session list; if a key appeared twice, its last value would
        // win.
        for (const auto &p : kSession) {
            if (p.first == k)
                v = p.second;
        }
        if (k == QLatin1String("ServerUrl"))
            v = server;
        if (overrides.contains(k))
            v = overrides.value(k);
        if (masked && kMasked.contains(k))
            v = kMasked.value(k);
        out << k + QLatin1Char(':') + v;
    }
    return out.join(QLatin1Char(';'));
}

// Five alarms, newest first. DEV0001 ch 1, DEV0002 ch 1, DEV0003 ch 2 and DEV0003 ch 1 are the
// four distinct device channels that kDevices counts.
const QList<MiniCloud::Alarm> kAlarms = {
    {103, "DEV0001", "大门", 1, 1765700000000, 0}, {102, "DEV0002", "仓库", 1, 1765690000000, 1},
    {101, "DEV0001", "大门", 1, 1765680000000, 0}, {100, "DEV0003", "前台", 2, 1765670000000, 0},
    {99, "DEV0003", "前台", 1, 1765660000000, 1},
};
const int kDevices = 4; // distinct device channels above

// Set in initTestCase, which also exports the same path as VELORN_MODULE_CALL_LOG.
QString g_logPath;

// Strips this process's pid and tab from each line; a missing log gives an empty list. A line from
// another pid replaces the whole result with one explanatory line, so the next comparison fails
// and shows it.
QStringList logLines()
{
    QFile f(g_logPath);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList out;
    const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid()) + '\t';
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        if (!line.startsWith(pid))
            return {QStringLiteral("line of another process: ") + QString::fromUtf8(line)};
        out << QString::fromUtf8(line.mid(pid.size()));
    }
    return out;
}

void clearLog()
{
    // Called by init(), so each test reads only the records made during that test.
    QFile::remove(g_logPath);
}

// Enough colour for a real page: text, frames, tiles; not one flat fill.
// Empty when the page looks so, else what is wrong with it.
QString renderProblem(QWidget *w)
{
    // Samples every second pixel in both directions, so a 100×50 grab gives 50×25 = 1250 samples.
    // Fewer than 8 colours, or one colour on at least 95% of the samples, is reported as a
    // problem.
    const QImage img = w->grab().toImage();
    if (img.isNull())
        return QStringLiteral("no picture of the page");
    QHash<QRgb, int> colours;
    for (int y = 0; y < img.height(); y += 2) {
        for (int x = 0; x < img.width(); x += 2)
            ++colours[img.pixel(x, y)];
    }
    int most = 0;
    for (int n : colours)
        most = qMax(most, n);
    // Rounded up, like the loop, which also visits the last row or column when the size is odd.
    const int total = ((img.width() + 1) / 2) * ((img.height() + 1) / 2);
    if (colours.size() < 8)
        return QStringLiteral("%1 colours").arg(colours.size());
    if (most >= total * 95 / 100)
        return QStringLiteral("page is one flat fill");
    return QString();
}

// The data arrives before the page has laid itself out for it: the page is
// looked at again until the layout has caught up.
void verifyRendered(QWidget *w)
{
    // Retries for 5 seconds. The message is computed again, so a failure names the last problem
    // seen.
    QTRY_VERIFY2_WITH_TIMEOUT(renderProblem(w).isEmpty(), qPrintable(renderProblem(w)), 5000);
}

// Columns from the first to the last dark pixel, left of xEnd.
int inkWidth(const QImage &img, int xEnd)
{
    // Each column stops at its first pixel darker than grey 128. The width spans the outermost
    // dark columns, so gaps between letters count too. Dark pixels only in columns 10 and 30 give
    // 21.
    int first = -1;
    int last = -1;
    for (int x = 0; x < qMin(xEnd, img.width()); ++x) {
        for (int y = 0; y < img.height(); ++y) {
            if (qGray(img.pixel(x, y)) < 128) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
        }
    }
    return first < 0 ? 0 : last - first + 1;
}

} // namespace

class TestModulePages : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    // Every test starts without a call log.
    void init() { clearLog(); }
    void constructorRecordsParameterString_data();
    void constructorRecordsParameterString();
    void membersRecorded();
    void pageShowsCloudContent_data();
    void pageShowsCloudContent();
    void tokenUpdateKeepsEmptyKinds();
    void unauthorisedReply_data();
    void unauthorisedReply();
    void newerTokensFromHostDuringRound();
    void pushedMessageOpens();
    void tourStopsFromWorkerThread();
    void fullScreenReports();
    void playbackSourceFollowsSetting();
    void playbackSourceBoxShowsWholeText();
    void hiddenLivePageRunsNoTimer();

private:
    // Holds the call log; the directory and the log are removed with the test object.
    QTemporaryDir m_dir;
};

void TestModulePages::initTestCase()
{
    QVERIFY(m_dir.isValid());
    g_logPath = m_dir.filePath(QStringLiteral("calls.log"));
    // Set before any page is built, so every record of every test goes to g_logPath.
    qputenv("VELORN_MODULE_CALL_LOG", g_logPath.toUtf8());
}

void TestModulePages::constructorRecordsParameterString_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("expected");

    // A port where nothing listens: the page's request fails at once.
    const QString server = QStringLiteral("http://127.0.0.1:9");
    // This row spells the expected record out literally, which also pins params() and kMasked. The
    // other rows build their record with params(..., true).
    QTest::newRow("live view") << "live" << kLiveKeys
                               << "CLivewall\tCLivewall\t"
                                      "ParentWnd:4242;Token:<len 14>;RefreshToken:<len 12>;ServerUrl:http://127.0.0.1:9;"
                                      "Appkey:<len 5>;AccessToken:<len 8>;TrustAccessToken:<len 6>;AesKey:<len 16>;"
                                      "CfgPath:/opt/velorn/module/Monitor/CSC/default/global_cfg.cfg;NewWnd:0;"
                                      "PushedMsgId:-1;DcLogUrl:https://dc.example.test/log;CmDclogUrl:<len 16>;"
                                      "Phone:<len 11>;UserId:<len 2>;CompanyId:7";
    // Only the playback record carries ",0" after the parameters.
    QTest::newRow("playback") << "playback" << kPlaybackKeys
                              << "CTapedeck\tCTapedeck\t" + params(kPlaybackKeys, server, true) + ",0";
    QTest::newRow("alarm messages by button") << "alarm" << kAlarmKeys
                                              << "Alarmdesk\tAlarmdesk\t" + params(kAlarmKeys, server, true);
    // The same record layout without TrustAccessToken: the record must follow the text the page
    // was given.
    QTest::newRow("alarm messages for a pushed message")
        << "alarm" << without(kAlarmKeys, "TrustAccessToken")
        << "Alarmdesk\tAlarmdesk\t" + params(without(kAlarmKeys, "TrustAccessToken"), server, true);
    QTest::newRow("device management") << "device" << kDeviceKeys
                                       << "CSitegear\tCSitegear\t" + params(kDeviceKeys, server, true);
}

void TestModulePages::constructorRecordsParameterString()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, keys);
    QFETCH(QString, expected);

    // The text is passed unmasked, so any masking seen in the log was done by the page.
    const QString text = params(keys, QStringLiteral("http://127.0.0.1:9"));
    QWidget host;
    std::unique_ptr<QWidget> page;
    QString given;
    if (kind == QLatin1String("live")) {
        auto *m = new CLivewall(text, &host);
        given = m->parameterText();
        // page is declared after host, so it is destroyed first and removed from host. host
        // therefore never deletes it a second time.
        page.reset(m);
    } else if (kind == QLatin1String("playback")) {
        auto *m = new CTapedeck(text, &host);
        given = m->parameterText();
        page.reset(m);
    } else if (kind == QLatin1String("alarm")) {
        auto *m = new Alarmdesk(text, &host);
        given = m->parameterText();
        page.reset(m);
    } else {
        auto *m = new CSitegear(text, &host);
        given = m->parameterText();
        page.reset(m);
    }
    QCOMPARE(page->parentWidget(), &host);
    QCOMPARE(given, text);
    const QStringList lines = logLines();
    QCOMPARE(lines.value(0), expected);
    // Construction writes exactly one line.
    QCOMPARE(lines.size(), 1);
    // Searches the raw file instead of logLines(), so no line that logLines() drops or replaces
    // can hide a credential.
    const QByteArray raw = [] {
        QFile f(g_logPath);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    // UserId's value is left out of this list: it also occurs inside ParentWnd's value, which the
    // record shows as given.
    for (const char *secret : {"tok-0123456789", "ref-01234567", "acc-0123", "tru-01", "0123456789abcdef", "ak-77",
                               "os=linux&ver=1.0", "13800000000"})
        QVERIFY2(!raw.contains(secret), secret);
}

void TestModulePages::membersRecorded()
{
    // One text with every key serves all four pages; only the member lines are compared here.
    const QString text = params(kPlaybackKeys, QStringLiteral("http://127.0.0.1:9"));
    {
        // Without a parent, each page is deleted explicitly, so its destructor line comes before
        // the next page's lines.
        auto *m = new CLivewall(text);
        m->getm_nIfHasAdmRgt(2);
        m->SetPlayWndVolumeOpen(false);
        m->SetPlayWndVolumeOpen(true);
        m->ChangeOpenToken();
        m->setFullWinFlagInitFun();
        m->showTurningTipWnd();
        m->OnEscBtnPressed();
        m->WndMoveFunc();
        m->SavePlayingDev();
        m->saveLstRdTrPlanId();
        // Each updateToken argument is recorded as a length tag: the 9-character first argument
        // shows as <len 9>, and each empty one as <len 0>.
        m->updateToken(QStringLiteral("tok-new-1"), QString(), QString(), QString());
        m->updateToken(QString(), QString(), QString(), QStringLiteral("tr"));
        m->StopTurningFunc();
        m->slot_FullWinDisposeSignal();
        delete m;
    }
    {
        auto *m = new CTapedeck(text, nullptr, Qt::WindowFlags());
        m->SetOrgWndVisible(false);
        m->ChangeHideModule(0);
        m->ChangeShowModule(1);
        m->cldChgToSetBack();
        m->setFullWinFlagInitFun();
        m->slot_escKeyPressed();
        m->WndMoveFunc();
        m->saveDwnUnsucCld();
        m->setCldSvPath(QStringLiteral("/data/云录像 2"));
        m->setLocOrCld(1);
        m->updateToken(QString(), QStringLiteral("r"), QString(), QString());
        m->slot_acceptRealClientUpdateSignal(77);
        m->slot_FullWinDisposeSignal();
        delete m;
    }
    {
        auto *m = new Alarmdesk(text);
        m->ChangeHideModule(1);
        m->ChangeShowModule(-1);
        m->ChangeShowModule(55);
        m->SetModuleMiniFunc(true);
        m->SetModuleMiniFunc(false);
        m->GetAlarmMsg();
        m->SetBigPicShow(true);
        m->WndMoveFunc();
        m->updateToken(QString(), QString(), QStringLiteral("acc"), QString());
        delete m;
    }
    {
        auto *m = new CSitegear(text);
        m->HideOrgWndFunc();
        m->ModuleHideFunc();
        m->ModuleShowFunc();
        m->ModuleMiniFunc();
        m->LoadWinShow();
        m->LoadWinHide();
        m->WndMoveFunc();
        m->updateToken(QStringLiteral("t"), QStringLiteral("rr"), QStringLiteral("aaa"), QStringLiteral("tttt"));
        delete m;
    }
    QStringList lines = logLines();
    // Constructor lines are checked above; here the members in their order.
    QStringList ctors;
    for (const QString &l : lines) {
        const QStringList f = l.split(QLatin1Char('\t'));
        // A constructor line has the class name in both of its first two fields. Member lines, the
        // destructor's "~" line included, carry the member name in the second field instead.
        if (f.value(0) == f.value(1))
            ctors << l;
    }
    QCOMPARE(ctors.size(), 4);
    for (const QString &c : ctors)
        lines.removeOne(c);
    // bools are recorded as words and ints as numbers. The path passed to setCldSvPath is recorded
    // as given, blank and all. A member without arguments leaves the third field empty, and each
    // page ends with its destructor.
    const QStringList expected = {
        "CLivewall\tgetm_nIfHasAdmRgt\t2",
        "CLivewall\tSetPlayWndVolumeOpen\tfalse",
        "CLivewall\tSetPlayWndVolumeOpen\ttrue",
        "CLivewall\tChangeOpenToken\t",
        "CLivewall\tsetFullWinFlagInitFun\t",
        "CLivewall\tshowTurningTipWnd\t",
        "CLivewall\tOnEscBtnPressed\t",
        "CLivewall\tWndMoveFunc\t",
        "CLivewall\tSavePlayingDev\t",
        "CLivewall\tsaveLstRdTrPlanId\t",
        "CLivewall\tupdateToken\t<len 9>,<len 0>,<len 0>,<len 0>",
        "CLivewall\tupdateToken\t<len 0>,<len 0>,<len 0>,<len 2>",
        "CLivewall\tStopTurningFunc\t",
        "CLivewall\tslot_FullWinDisposeSignal\t",
        "CLivewall\t~CLivewall\t",
        "CTapedeck\tSetOrgWndVisible\tfalse",
        "CTapedeck\tChangeHideModule\t0",
        "CTapedeck\tChangeShowModule\t1",
        "CTapedeck\tcldChgToSetBack\t",
        "CTapedeck\tsetFullWinFlagInitFun\t",
        "CTapedeck\tslot_escKeyPressed\t",
        "CTapedeck\tWndMoveFunc\t",
        "CTapedeck\tsaveDwnUnsucCld\t",
        "CTapedeck\tsetCldSvPath\t/data/云录像 2",
        "CTapedeck\tsetLocOrCld\t1",
        "CTapedeck\tupdateToken\t<len 0>,<len 1>,<len 0>,<len 0>",
        "CTapedeck\tslot_acceptRealClientUpdateSignal\t77",
        "CTapedeck\tslot_FullWinDisposeSignal\t",
        "CTapedeck\t~CTapedeck\t",
        "Alarmdesk\tChangeHideModule\t1",
        "Alarmdesk\tChangeShowModule\t-1",
        "Alarmdesk\tChangeShowModule\t55",
        "Alarmdesk\tSetModuleMiniFunc\ttrue",
        "Alarmdesk\tSetModuleMiniFunc\tfalse",
        "Alarmdesk\tGetAlarmMsg\t",
        "Alarmdesk\tSetBigPicShow\ttrue",
        "Alarmdesk\tWndMoveFunc\t",
        "Alarmdesk\tupdateToken\t<len 0>,<len 0>,<len 3>,<len 0>",
        "Alarmdesk\t~Alarmdesk\t",
        "CSitegear\tHideOrgWndFunc\t",
        "CSitegear\tModuleHideFunc\t",
        "CSitegear\tModuleShowFunc\t",
        "CSitegear\tModuleMiniFunc\t",
        "CSitegear\tLoadWinShow\t",
        "CSitegear\tLoadWinHide\t",
        "CSitegear\tWndMoveFunc\t",
        "CSitegear\tupdateToken\t<len 1>,<len 2>,<len 3>,<len 4>",
        "CSitegear\t~CSitegear\t",
    };
    QCOMPARE(lines, expected);
}

void TestModulePages::pageShowsCloudContent_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("live-view grid") << "live";
    QTest::newRow("playback devices and time line") << "playback";
    QTest::newRow("alarm list") << "alarm";
    QTest::newRow("device list") << "device";
}

void TestModulePages::pageShowsCloudContent()
{
    QFETCH(QString, kind);
    MiniCloud cloud;
    QVERIFY(cloud.listen());
    // Only the message list is queued, so any other path this page asks for gets MiniCloud's 404.
    // The total of 57 differs on purpose from the five items.
    cloud.queue("/api/msg/list", 200, MiniCloud::alarmList(kAlarms, 57));

    std::unique_ptr<QWidget> page;
    std::function<int()> shown;
    // The device pages count the four distinct channels; the alarm page expects one row per alarm
    // instead.
    int expected = kDevices;
    if (kind == QLatin1String("live")) {
        auto *m = new CLivewall(params(kLiveKeys, cloud.baseUrl()));
        shown = [m] { return m->deviceCount(); };
        page.reset(m);
    } else if (kind == QLatin1String("playback")) {
        auto *m = new CTapedeck(params(kPlaybackKeys, cloud.baseUrl()));
        shown = [m] { return m->deviceCount(); };
        page.reset(m);
    } else if (kind == QLatin1String("alarm")) {
        auto *m = new Alarmdesk(params(kAlarmKeys, cloud.baseUrl()));
        shown = [m] { return m->rowCount(); };
        expected = kAlarms.size();
        page.reset(m);
    } else {
        auto *m = new CSitegear(params(kDeviceKeys, cloud.baseUrl()));
        shown = [m] { return m->deviceCount(); };
        page.reset(m);
    }
    page->resize(1100, 640);
    page->show();
    QVERIFY(QTest::qWaitForWindowExposed(page.get()));
    QTRY_COMPARE_WITH_TIMEOUT(shown(), expected, 20000);

    const QList<MiniRequest> reqs = cloud.requests("/api/msg/list");
    // Every kind of page sends exactly one list request.
    QCOMPARE(reqs.size(), 1);
    QCOMPARE(reqs.first().method, QByteArray("POST"));
    QCOMPARE(reqs.first().headers.value("authorization"), QByteArray("Bearer tok-0123456789"));
    QCOMPARE(reqs.first().headers.value("usertype"), QByteArray("enterprise"));
    QCOMPARE(reqs.first().headers.value("content-type"), QByteArray("application/json"));
    // The body is compared as JSON, so neither key order nor spacing matters.
    QCOMPARE(QJsonDocument::fromJson(reqs.first().body).object(),
             QJsonObject({{"clientType", 4}, {"pageNo", 1}, {"pageSize", 30}}));

    verifyRendered(page.get());
    if (kind == QLatin1String("alarm")) {
        auto *table = page->findChild<QTableWidget *>(QStringLiteral("alarmTable"));
        QVERIFY(table);
        QCOMPARE(table->item(0, 1)->text(), QStringLiteral("大门"));
        QCOMPARE(table->item(0, 2)->text(), QStringLiteral("DEV0001"));
        // Row 0 is the newest alarm. Its time is expected in local time, formatted with the same
        // pattern.
        QCOMPARE(table->item(0, 0)->text(),
                 QDateTime::fromMSecsSinceEpoch(1765700000000).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
        // Row 1 is alarm 102, the only one of the first rows with isRead 1.
        QCOMPARE(table->item(1, 5)->text(), QStringLiteral("已读"));
        // The count shown must be the page block's total of 57, not the five rows.
        QVERIFY(static_cast<Alarmdesk *>(page.get())->statusText().contains(QStringLiteral("共 57 条")));
    }
    if (kind == QLatin1String("playback")) {
        // The first camera is chosen and its latest alarm's day opened: two marks for DEV0001 channel 1.
        auto *m = static_cast<CTapedeck *>(page.get());
        // The day shown is the local day of the newest alarm.
        QCOMPARE(m->findChild<QDateEdit *>(QStringLiteral("dayEdit"))->date(),
                 QDateTime::fromMSecsSinceEpoch(1765700000000).date());
        // Alarms 103 and 101 both belong to DEV0001 channel 1. Two marks are expected when both
        // fall on the same local day, otherwise one.
        QCOMPARE(m->marksShown(), QDateTime::fromMSecsSinceEpoch(1765680000000).date()
                                          == QDateTime::fromMSecsSinceEpoch(1765700000000).date() ? 2 : 1);
    }
}

void TestModulePages::tokenUpdateKeepsEmptyKinds()
{
    MiniCloud cloud;
    QVERIFY(cloud.listen());
    cloud.queue("/api/msg/list", 200, MiniCloud::alarmList(kAlarms, 5));
    // An empty argument to updateToken leaves that kind of token unchanged; only a non-empty
    // session token changes the Authorization header.
    Alarmdesk m(params(kAlarmKeys, cloud.baseUrl()));
    QTRY_COMPARE(cloud.count("/api/msg/list"), 1);
    // Waits until the page reports no fetch in progress before asking again.
    QTRY_VERIFY(!m.isFetching());

    m.updateToken(QString(), QStringLiteral("ref-new"), QString(), QString());
    m.GetAlarmMsg();
    QTRY_COMPARE(cloud.count("/api/msg/list"), 2);
    // at(1) is the second request, sent after the refresh-token-only update.
    QCOMPARE(cloud.requests("/api/msg/list").at(1).headers.value("authorization"), QByteArray("Bearer tok-0123456789"));
    QTRY_VERIFY(!m.isFetching());

    m.updateToken(QStringLiteral("tok-new"), QString(), QString(), QString());
    m.GetAlarmMsg();
    QTRY_COMPARE(cloud.count("/api/msg/list"), 3);
    QCOMPARE(cloud.requests("/api/msg/list").at(2).headers.value("authorization"), QByteArray("Bearer tok-new"));
}

// A 401 never makes a page refresh the session itself (the host programs
// do, and the refresh token rotates): an expired token waits for the host's
// next tokens, a taken-over session is reported.
void TestModulePages::unauthorisedReply_data()
{
    QTest::addColumn<QByteArray>("body401");
    QTest::addColumn<QString>("remoteLogin"); // sigRemoetLogin text, empty: none

    QTest::newRow("expired token") << QByteArray(R"({"code":"10001"})") << "";
    // The same expired case with an empty 401 body.
    QTest::newRow("expired token, no body") << QByteArray() << "";
    QTest::newRow("signed in elsewhere, with text")
        << QByteArray(R"({"code":401,"msg":"账号已在别处登录"})") << "账号已在别处登录";
    // With no message text, the page must report its own default text, given here.
    QTest::newRow("signed in elsewhere, no text") << QByteArray(R"({"code":401})") << "您的账户在其他地方登陆客户端";
}

void TestModulePages::unauthorisedReply()
{
    QFETCH(QByteArray, body401);
    QFETCH(QString, remoteLogin);

    MiniCloud cloud;
    QVERIFY(cloud.listen());
    // The 401 answers the first request and the 200 every later one, so any second request would
    // succeed and fill the table.
    cloud.queue("/api/msg/list", 401, body401);
    cloud.queue("/api/msg/list", 200, MiniCloud::alarmList(kAlarms, 5));

    Alarmdesk m(params(kAlarmKeys, cloud.baseUrl()));
    QSignalSpy tokens(&m, &Alarmdesk::sig_UpdateToken);
    QSignalSpy elsewhere(&m, &Alarmdesk::sigRemoetLogin);
    QTRY_VERIFY_WITH_TIMEOUT(cloud.count("/api/msg/list") >= 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!m.isFetching(), 20000);
    // Gives a page that retried on its own time to send a second request before the count is
    // checked.
    QTest::qWait(200);
    QCOMPARE(cloud.count("/api/msg/list"), 1); // no second round, no loop
    QCOMPARE(m.rowCount(), 0);
    QCOMPARE(elsewhere.size(), remoteLogin.isEmpty() ? 0 : 1);
    if (!remoteLogin.isEmpty())
        QCOMPARE(elsewhere.first().first().toString(), remoteLogin);

    // Tokens of other kinds, or the refused token again, change nothing.
    m.updateToken(QString(), QStringLiteral("ref-host"), QStringLiteral("acc-host"), QString());
    // Sending the refused session token again does not count as a new one.
    m.updateToken(QStringLiteral("tok-0123456789"), QString(), QString(), QString());
    QTest::qWait(200);
    QCOMPARE(cloud.count("/api/msg/list"), 1);

    // The host's new session token: the page asks again with it at once.
    m.updateToken(QStringLiteral("tok-host"), QString(), QString(), QString());
    // For an expired token the new session token brings exactly one more request, carrying that
    // token. A taken-over session brings none.
    if (remoteLogin.isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(m.rowCount(), kAlarms.size(), 20000);
        QCOMPARE(cloud.count("/api/msg/list"), 2);
        QCOMPARE(cloud.requests("/api/msg/list").at(1).headers.value("authorization"), QByteArray("Bearer tok-host"));
    } else {
        QTest::qWait(200);
        QCOMPARE(cloud.count("/api/msg/list"), 1);
    }
    // Checked for every row: the refresh path is never asked, and no token update is reported
    // back.
    QCOMPARE(cloud.count("/api/user/app/refresh/token"), 0);
    QCOMPARE(tokens.size(), 0);
}

// Tokens the host hands over while the refused request is still out are used
// for one more try when its 401 arrives.
void TestModulePages::newerTokensFromHostDuringRound()
{
    MiniCloud cloud;
    QVERIFY(cloud.listen());
    cloud.queue("/api/msg/list", 401, R"({"code":"401","msg":"token已过期"})");
    cloud.queue("/api/msg/list", 200, MiniCloud::alarmList(kAlarms, 5));
    // Holding keeps the first request unanswered while the host's tokens arrive.
    cloud.hold("/api/msg/list");

    Alarmdesk m(params(kAlarmKeys, cloud.baseUrl()));
    QSignalSpy tokens(&m, &Alarmdesk::sig_UpdateToken);
    // MiniCloud records a request before answering it, so the count reaches 1 while the page is
    // still waiting.
    QTRY_COMPARE_WITH_TIMEOUT(cloud.count("/api/msg/list"), 1, 20000);
    m.updateToken(QStringLiteral("tok-host"), QStringLiteral("ref-host"), QString(), QString());
    // Answers the parked request with the 401. The retry then gets the repeating 200.
    cloud.release("/api/msg/list");

    QTRY_COMPARE_WITH_TIMEOUT(m.rowCount(), kAlarms.size(), 20000);
    QCOMPARE(cloud.count("/api/user/app/refresh/token"), 0);
    const QList<MiniRequest> lists = cloud.requests("/api/msg/list");
    QCOMPARE(lists.size(), 2);
    QCOMPARE(lists.at(1).headers.value("authorization"), QByteArray("Bearer tok-host"));
    QCOMPARE(tokens.size(), 0);
}

void TestModulePages::pushedMessageOpens()
{
    MiniCloud cloud;
    QVERIFY(cloud.listen());
    cloud.queue("/api/msg/list", 200, MiniCloud::alarmList(kAlarms, 5));
    // An override of PushedMsgId; unmasked text, so the page sees the id 102 as given.
    Alarmdesk m(params(kAlarmKeys, cloud.baseUrl(), false, {{"PushedMsgId", "102"}}));
    m.resize(1000, 600);
    m.show();
    QCOMPARE(m.pushedMsgId(), 102);
    // 102 is the second alarm in the list; polled because the selection can only follow the reply.
    QTRY_COMPARE(m.selectedMsgId(), 102);
    QVERIFY(m.findChild<QWidget *>(QStringLiteral("bigPicPanel"))->isVisible());

    // A later push: the page asks again and opens that message.
    m.ChangeShowModule(100);
    // The single queued reply repeats, so every later request gets the same five alarms, 100 among
    // them.
    QTRY_COMPARE(cloud.count("/api/msg/list"), 2);
    QTRY_COMPARE(m.selectedMsgId(), 100);

    // The big picture pane follows the host's wish.
    m.SetBigPicShow(false);
    QVERIFY(!m.findChild<QWidget *>(QStringLiteral("bigPicPanel"))->isVisible());

    // A message that is not among the newest is named, not silently ignored.
    m.ChangeShowModule(4711);
    // 4711 is not among the five alarms that the repeated reply carries.
    QTRY_COMPARE(cloud.count("/api/msg/list"), 3);
    QTRY_VERIFY(m.statusText().contains(QStringLiteral("4711")));
}

void TestModulePages::tourStopsFromWorkerThread()
{
    MiniCloud cloud;
    QVERIFY(cloud.listen());
    cloud.queue("/api/msg/list", 200, MiniCloud::alarmList(kAlarms, 5));
    CLivewall m(params(kLiveKeys, cloud.baseUrl()));
    QTRY_COMPARE(m.deviceCount(), kDevices);
    QSignalSpy turning(&m, &CLivewall::sig_TurningState);

    // The click runs on the test thread and reports at once, so the spy sees it without waiting.
    m.findChild<QAbstractButton *>(QStringLiteral("tourBtn"))->click();
    QCOMPARE(turning.size(), 1);
    QCOMPARE(turning.takeFirst().first().toBool(), true);
    QVERIFY(m.isTurning());

    // The host stops the tour from a short-lived worker thread.
    QThread *worker = QThread::create([&m] { m.StopTurningFunc(); });
    worker->start();
    QVERIFY(worker->wait(10000));
    delete worker;
    // takeFirst emptied the spy, so size 1 is the single stop report. QTRY allows it to arrive
    // later through the event loop.
    QTRY_COMPARE(turning.size(), 1);
    QCOMPARE(turning.first().first().toBool(), false);
    QVERIFY(!m.isTurning());
}

// The page reports its own full-screen changes; the host's answer (2077,
// relayed as slot_FullWinDisposeSignal) only confirms them and is never
// answered with another report, so the two programs cannot echo each other.
void TestModulePages::fullScreenReports()
{
    const QString text = params(kPlaybackKeys, QStringLiteral("http://127.0.0.1:9"));
    CLivewall live(text);
    CTapedeck playback(text);
    Alarmdesk alarm(text);
    QSignalSpy liveSpy(&live, &CLivewall::sig_FullScreen);
    QSignalSpy playSpy(&playback, &CTapedeck::sig_FullScreen);
    QSignalSpy alarmSpy(&alarm, &Alarmdesk::sig_FullScreen);
    auto fullBtn = [](QWidget *page) { return page->findChild<QAbstractButton *>(QStringLiteral("fullBtn")); };

    fullBtn(&live)->click();          // on
    live.slot_FullWinDisposeSignal(); // the host confirms: no new report
    QVERIFY(live.isFullWin() && live.isHostFullWin());
    live.slot_FullWinDisposeSignal();
    live.OnEscBtnPressed();           // Esc: off
    live.slot_FullWinDisposeSignal();
    QVERIFY(!live.isFullWin() && !live.isHostFullWin());
    live.OnEscBtnPressed();           // already off: nothing
    fullBtn(&live)->click();
    live.setFullWinFlagInitFun();     // flag reset silently
    QVERIFY(!live.isFullWin() && !live.isHostFullWin());
    fullBtn(&live)->click();          // so this turns it on again
    // Trace: the first click gives (true,1) and Esc gives (false,1). The second Esc adds nothing,
    // and the following click gives (true,1). After the silent reset the last click gives (true,1)
    // again. Confirmations never add a report. The second value is 1 for live, 2 for playback and
    // 3 for alarms.
    QCOMPARE(liveSpy.size(), 4);
    QCOMPARE(liveSpy.at(0), QVariantList({true, 1}));
    QCOMPARE(liveSpy.at(1), QVariantList({false, 1}));
    QCOMPARE(liveSpy.at(2), QVariantList({true, 1}));
    QCOMPARE(liveSpy.at(3), QVariantList({true, 1}));

    // A confirmation with no report before it stays silent too.
    playback.slot_FullWinDisposeSignal();
    QCOMPARE(playSpy.size(), 0);
    fullBtn(&playback)->click();
    playback.slot_FullWinDisposeSignal();
    playback.slot_escKeyPressed();
    playback.slot_FullWinDisposeSignal();
    QCOMPARE(playSpy.size(), 2);
    QCOMPARE(playSpy.at(0), QVariantList({true, 2}));
    QCOMPARE(playSpy.at(1), QVariantList({false, 2}));

    fullBtn(&alarm)->click();
    QCOMPARE(alarmSpy.size(), 1);
    QCOMPARE(alarmSpy.at(0), QVariantList({true, 3}));
}

void TestModulePages::playbackSourceFollowsSetting()
{
    CTapedeck m(params(kPlaybackKeys, QStringLiteral("http://127.0.0.1:9")));
    // 2 is the LocOrCld value from kSession; the box shows it at first.
    QCOMPARE(m.locOrCld(), 2);
    QCOMPARE(m.sourceShown(), 2);
    QCOMPARE(m.cldSavePath(), QStringLiteral("/opt/velorn/module/Monitor/CSC/cloud"));

    auto *box = m.findChild<QComboBox *>(QStringLiteral("sourceBox"));
    box->setCurrentIndex(0); // the user looks at local recordings for a while
    QCOMPARE(m.sourceShown(), 1);
    m.cldChgToSetBack(); // back to what the settings say
    QCOMPARE(m.sourceShown(), 2);

    // A new setting changes both the stored value and the source shown.
    m.setLocOrCld(1);
    QCOMPARE(m.locOrCld(), 1);
    QCOMPARE(m.sourceShown(), 1);
    m.setCldSvPath(QStringLiteral("/srv/cloud videos"));
    QCOMPARE(m.cldSavePath(), QStringLiteral("/srv/cloud videos"));
    QVERIFY(m.findChild<QLabel *>(QStringLiteral("folderLbl"))->text().contains(QStringLiteral("/srv/cloud videos")));
}

// Monitor's page area gives everything in it "border:none"; the source box
// still shows its longest entry whole.
void TestModulePages::playbackSourceBoxShowsWholeText()
{
    QWidget host;
    // Applied to the host, so the style sheet reaches the page and its box.
    host.setStyleSheet(QStringLiteral("border:none;"));
    auto *page = new CTapedeck(params(kPlaybackKeys, QStringLiteral("http://127.0.0.1:9")), &host);
    auto *box = page->findChild<QComboBox *>(QStringLiteral("sourceBox"));
    box->setCurrentIndex(0);
    // Index 0 is the entry this test checks for cutting.
    QCOMPARE(box->currentText(), QStringLiteral("设备本地录像"));
    host.resize(1200, 700);
    page->resize(host.size());
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));

    // Rendered onto white, so that only the box's own drawing passes inkWidth's darkness test.
    QImage shown(box->size(), QImage::Format_RGB32);
    shown.fill(Qt::white);
    box->render(&shown);
    // Only the text field: the drop-down button to its right has dark pixels too.
    QStyleOptionComboBox opt;
    opt.initFrom(box);
    opt.subControls = QStyle::SC_All;
    // The text field's rectangle under the current style; the columns to its right are left out of
    // the measurement.
    const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, box);

    // Reference: the same text drawn whole in the box's font, with 4 pixels of margin on each
    // side. Its ink width is what an uncut rendering must reach.
    QImage whole(box->fontMetrics().horizontalAdvance(box->currentText()) + 8, box->height(), QImage::Format_RGB32);
    whole.fill(Qt::white);
    {
        QPainter painter(&whole);
        painter.setFont(box->font());
        painter.setPen(Qt::black);
        painter.drawText(whole.rect().adjusted(4, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, box->currentText());
    }
    const int nWhole = inkWidth(whole, whole.width());
    const int nShown = inkWidth(shown, field.right() + 1);
    // Guards against an empty reference, which would let the next check pass without measuring
    // anything.
    QVERIFY(nWhole > 0);
    // A cut text ends short of the whole one's last stroke.
    QVERIFY2(nShown >= nWhole, qPrintable(QStringLiteral("%1 of %2 columns").arg(nShown).arg(nWhole)));
}

// A pre-started Monitor keeps its live page hidden: nothing on it may wake the
// program, while a shown page keeps its tile clocks running.
void TestModulePages::hiddenLivePageRunsNoTimer()
{
    // Counts active QTimer objects anywhere among the page's descendants.
    const auto activeTimers = [](const QWidget &page) {
        int n = 0;
        for (const QTimer *pTimer : page.findChildren<QTimer *>())
            n += pTimer->isActive() ? 1 : 0;
        return n;
    };
    QWidget host;
    auto *pLive = new CLivewall(params(kLiveKeys, QStringLiteral("http://127.0.0.1:9")), &host);
    // Built but not yet shown: no timer may run.
    QCOMPARE(activeTimers(*pLive), 0);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QVERIFY(activeTimers(*pLive) > 0);
    host.hide();
    // Hiding only the host must stop them too, because the page is hidden along with it.
    QCOMPARE(activeTimers(*pLive), 0);
    host.show();
    QVERIFY(activeTimers(*pLive) > 0);
    // Hiding the page itself while the host stays shown must also stop every timer.
    pLive->hide();
    QCOMPARE(activeTimers(*pLive), 0);
}

QTEST_MAIN(TestModulePages)
#include "tst_modulepages.moc"
