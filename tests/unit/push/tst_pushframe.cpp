// Frames of the push channel: what becomes an alarm, what a notice, and what
// is dropped; the push socket's address from the server URL. Nothing a frame
// carries (tokens, validate codes, texts) may reach the log.
#include "CWebSocketLink.h"
#include "PushRecords.h"
#include "Scribo.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {
// The session token; every 20002 frame is compared with it, and it must never appear in the log.
const char *const kToken = "SESSIONtokenABC123";

QString json(const QJsonObject &obj)
{
    // Compact form, so that frames are single-line JSON text.
    return QString::fromUtf8(QJsonDocument(obj).toJson(QJsonDocument::Compact));
}

// A frame as the cloud sends it: the record inside "eps"."alert"[0]."body".
QString frame(const QJsonValue &msgType, const QString &strRecord, int nAlerts = 1)
{
    // Only the first alert carries the record under test; the others hold an alarm with id 999,
    // which shows that later alerts are ignored.
    QJsonArray alerts;
    for (int i = 0; i < nAlerts; ++i)
        alerts.append(QJsonObject{{"body", i == 0 ? strRecord : QStringLiteral("{\"id\":999}")}});
    const QJsonObject inner{{"eps", QJsonObject{{"alert", alerts}}}};
    // The outer body is a string holding serialized JSON, so a frame is parsed in two stages.
    QJsonObject outer{{"body", json(inner)}};
    // An undefined msgType leaves the key out, which is how the "no msgType" row is built.
    if (!msgType.isUndefined())
        outer.insert(QStringLiteral("msgType"), msgType);
    return json(outer);
}

QString alarmRecord(const QJsonValue &id = 7001)
{
    QJsonObject rec{{"saasUserId", 20001}, {"userId", 10001}, {"companyId", 101},
                    {"alarmType", QStringLiteral("移动侦测告警")},
                    {"picUrl", "https://h/media/alarm/7001.png?dev=D1&isEncrypted=1"},
                    {"alarmTime", 1700000000000.0}, {"deviceSerial", "D1"}, {"deviceName", "cam"},
                    {"channelNo", 2}, {"ipcValidateCode", "SECRETvalidateCODE=="}};
    // An undefined id leaves the field out, so the parser must cope without it.
    if (!id.isUndefined())
        rec.insert(QStringLiteral("id"), id);
    return json(rec);
}

QString noticeRecord(const QString &strContent)
{
    return json(QJsonObject{{"companyId", 101}, {"pushContent", strContent}, {"pushTitle", "T"}});
}

QString withBody(const QJsonValue &body)
{
    // The msgType is fixed at 10005; only the body varies between these malformed frames.
    return json(QJsonObject{{"msgType", 10005}, {"body", body}});
}

QString withInner(const QJsonObject &inner)
{
    return withBody(json(inner));
}
}

// FrameKind is used as a data column and fetched with QFETCH, which requires it to be a declared
// metatype.
Q_DECLARE_METATYPE(CWebSocketLink::FrameKind)

class TestPushFrame : public QObject
{
    Q_OBJECT

private slots:
    void alarmFrameCarriesTheFirstRecord();
    void frames_data();
    void frames();
    void pushUrl_data();
    void pushUrl();
    void nothingOfAFrameIsLogged();
    void socketErrorIsLoggedAsADrop();
};

void TestPushFrame::alarmFrameCarriesTheFirstRecord()
{
    QVariant record;
    // Two alerts are sent, and the id read back must be 7001 from the first, not 999.
    QCOMPARE(CWebSocketLink::ParseFrame(frame(10005, alarmRecord(), 2), kToken, record), CWebSocketLink::FrameAlarm);
    QCOMPARE(record.userType(), qMetaTypeId<AlarmInfo>());
    const AlarmInfo alarm = record.value<AlarmInfo>();
    QCOMPARE(alarm.id, 7001);
    QCOMPARE(alarm.companyId, 101);
    QCOMPARE(alarm.deviceSerial, QStringLiteral("D1"));
    QCOMPARE(alarm.channelNo, 2);
    // The only field in the record that mentions encryption is isEncrypted=1 in picUrl, so
    // bEncrypt is expected to come from it.
    QVERIFY(alarm.bEncrypt);
    QCOMPARE(alarm.strValidateCode, QStringLiteral("SECRETvalidateCODE=="));
}

void TestPushFrame::frames_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<CWebSocketLink::FrameKind>("kind");
    // The notice's type, or the alarm's message id.
    QTest::addColumn<int>("number");

    const auto A = CWebSocketLink::FrameAlarm;
    const auto N = CWebSocketLink::FrameNotice;
    const auto D = CWebSocketLink::FrameDropped;

    QTest::newRow("notice 20001") << frame(20001, noticeRecord("bye")) << N << 20001;
    QTest::newRow("notice 20004") << frame(20004, noticeRecord("bye")) << N << 20004;
    // A 20002 notice is kept only when its pushContent equals the session token; another token or
    // an empty content drops it.
    QTest::newRow("20002 with the session token") << frame(20002, noticeRecord(kToken)) << N << 20002;
    QTest::newRow("20002 with another token") << frame(20002, noticeRecord("OTHERtoken")) << D << 0;
    QTest::newRow("20002 without content") << frame(20002, noticeRecord(QString())) << D << 0;
    // The receiver decides about types it does not know.
    QTest::newRow("unknown type") << frame(30000, noticeRecord("x")) << N << 30000;
    QTest::newRow("no msgType is type 0") << frame(QJsonValue(QJsonValue::Undefined), noticeRecord("x")) << N << 0;
    // A type that is no whole number reads as 0, as a missing one does.
    QTest::newRow("msgType null") << frame(QJsonValue(QJsonValue::Null), noticeRecord("x")) << N << 0;

    QTest::newRow("empty") << QString() << D << 0;
    QTest::newRow("not JSON") << QStringLiteral("}{ not json") << D << 0;
    QTest::newRow("JSON array") << QStringLiteral("[1,2]") << D << 0;
    // The first 40 characters are not complete JSON, so parsing fails and the frame is dropped.
    QTest::newRow("truncated") << frame(10005, alarmRecord()).left(40) << D << 0;
    // A msgType that is text, a fraction or a value beyond int (1e12) reads as 0, so even a valid
    // alarm record is treated as a notice of type 0.
    QTest::newRow("msgType text") << frame(QStringLiteral("10005"), alarmRecord()) << N << 0;
    QTest::newRow("msgType fraction") << frame(10005.5, alarmRecord()) << N << 0;
    QTest::newRow("msgType huge") << frame(1e12, alarmRecord()) << N << 0;
    // The outer body must be a string; an object is dropped even though it holds an eps member.
    QTest::newRow("body an object") << withBody(QJsonObject{{"eps", QJsonObject()}}) << D << 0;
    QTest::newRow("body missing") << json(QJsonObject{{"msgType", 10005}}) << D << 0;
    QTest::newRow("body not JSON") << withBody(QStringLiteral("eps")) << D << 0;
    QTest::newRow("eps missing") << withInner(QJsonObject{{"x", 1}}) << D << 0;
    QTest::newRow("eps an array") << withInner(QJsonObject{{"eps", QJsonArray()}}) << D << 0;
    QTest::newRow("alert missing") << withInner(QJsonObject{{"eps", QJsonObject()}}) << D << 0;
    QTest::newRow("alert an object")
        << withInner(QJsonObject{{"eps", QJsonObject{{"alert", QJsonObject()}}}}) << D << 0;
    QTest::newRow("alert empty") << withInner(QJsonObject{{"eps", QJsonObject{{"alert", QJsonArray()}}}}) << D << 0;
    QTest::newRow("alert of numbers")
        << withInner(QJsonObject{{"eps", QJsonObject{{"alert", QJsonArray{1, 2}}}}}) << D << 0;
    QTest::newRow("record a number")
        << withInner(QJsonObject{{"eps", QJsonObject{{"alert", QJsonArray{QJsonObject{{"body", 5}}}}}}}) << D << 0;
    QTest::newRow("record not JSON") << frame(10005, QStringLiteral("SECRETvalidateCODE==")) << D << 0;
    QTest::newRow("record an array") << frame(10005, QStringLiteral("[1]")) << D << 0;
    // The record parser gives an alarm without a whole-number id the id 0.
    QTest::newRow("alarm without id") << frame(10005, alarmRecord(QJsonValue(QJsonValue::Undefined))) << A << 0;
    QTest::newRow("alarm id text") << frame(10005, alarmRecord(QStringLiteral("7001"))) << A << 0;
    QTest::newRow("alarm id fraction") << frame(10005, alarmRecord(7001.5)) << A << 0;
    QTest::newRow("notice record an array") << frame(20001, QStringLiteral("[\"bye\"]")) << D << 0;
    QTest::newRow("alarm") << frame(10005, alarmRecord()) << A << 7001;
    // Bounded before it is parsed.
    QString huge = frame(10005, alarmRecord());
    // The padding member goes right after the outer "{", which keeps the JSON valid but makes it
    // longer than kMaxFrameChars, so only the size check can drop it.
    huge.insert(1, QStringLiteral("\"pad\":\"%1\",").arg(QString(CWebSocketLink::kMaxFrameChars, QLatin1Char('x'))));
    QTest::newRow("huge") << huge << D << 0;
}

void TestPushFrame::frames()
{
    QFETCH(QString, text);
    QFETCH(CWebSocketLink::FrameKind, kind);
    QFETCH(int, number);
    // A fresh QVariant for each row, so an invalid record after a drop shows that the parser set
    // nothing.
    QVariant record;
    QCOMPARE(CWebSocketLink::ParseFrame(text, kToken, record), kind);
    if (kind == CWebSocketLink::FrameNotice) {
        QCOMPARE(record.userType(), qMetaTypeId<PushedMsgInfo>());
        QCOMPARE(record.value<PushedMsgInfo>().nMsgType, number);
    } else if (kind == CWebSocketLink::FrameAlarm) {
        QCOMPARE(record.userType(), qMetaTypeId<AlarmInfo>());
        QCOMPARE(record.value<AlarmInfo>().id, number);
    } else if (kind == CWebSocketLink::FrameDropped) {
        QVERIFY(!record.isValid());
    }
}

void TestPushFrame::pushUrl_data()
{
    QTest::addColumn<QString>("servUrl");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("url");

    // The scheme becomes wss, and "/ws/10003/" plus the token is appended after the host and any
    // path.
    QTest::newRow("host and port") << "https://127.0.0.1:8443" << "tok" << "wss://127.0.0.1:8443/ws/10003/tok";
    QTest::newRow("path kept") << "https://cloud.example/base" << "tok" << "wss://cloud.example/base/ws/10003/tok";
    QTest::newRow("trailing slash") << "https://cloud.example/" << "tok" << "wss://cloud.example/ws/10003/tok";
    // Only the part between the first "//" and the next "//" is kept, so "/b" is lost.
    QTest::newRow("up to a second //") << "https://a.example//b" << "tok" << "wss://a.example/ws/10003/tok";
    QTest::newRow("no //") << "cloud.example" << "tok" << "";
    QTest::newRow("nothing after //") << "https://" << "tok" << "";
    // An empty expected URL means the result must be invalid: no "//", nothing after it, or no
    // token.
    QTest::newRow("no token") << "https://cloud.example" << "" << "";
}

void TestPushFrame::pushUrl()
{
    QFETCH(QString, servUrl);
    QFETCH(QString, token);
    QFETCH(QString, url);
    const QUrl got = CWebSocketLink::PushUrl(servUrl, token);
    if (url.isEmpty())
        QVERIFY2(!got.isValid(), qPrintable(got.toString()));
    else
        QCOMPARE(got.toString(), url);
}

void TestPushFrame::nothingOfAFrameIsLogged()
{
    QVariant record;
    // The frames cover both 20002 outcomes, a complete alarm, an alarm record cut off before its
    // closing brace, and raw text made of secrets.
    CWebSocketLink::ParseFrame(frame(20002, noticeRecord("OTHERtokenXYZ")), kToken, record);
    CWebSocketLink::ParseFrame(frame(20002, noticeRecord(kToken)), kToken, record);
    CWebSocketLink::ParseFrame(frame(10005, alarmRecord()), kToken, record);
    CWebSocketLink::ParseFrame(frame(10005, QStringLiteral("{\"id\":1,\"ipcValidateCode\":\"SECRETvalidateCODE==\"")),
                               kToken, record);
    CWebSocketLink::ParseFrame(QStringLiteral("SECRETvalidateCODE== %1").arg(QLatin1String(kToken)), kToken, record);
    // Log output may be buffered, so it is flushed before the file is read.
    scribo::flush();
    QFile log(QString::fromStdString(scribo::logDirectory()) + QStringLiteral("/Velorn.log"));
    QVERIFY2(log.open(QIODevice::ReadOnly), qPrintable(log.fileName()));
    const QByteArray text = log.readAll();
    // The log must still show that each frame was handled, but through fixed text and the alarm
    // id, never through the frame's contents.
    QVERIFY(text.contains("20002 return"));
    QVERIFY(text.contains("sigGetAlarmMsg msgId:7001"));
    for (const char *secret : {kToken, "OTHERtokenXYZ", "SECRETvalidateCODE"})
        QVERIFY2(!text.contains(secret), secret);
}

// A socket error logs its number and then goes on exactly as a drop does,
// with the drop's own line.
void TestPushFrame::socketErrorIsLoggedAsADrop()
{
    qRegisterMetaType<QAbstractSocket::SocketError>();
    CWebSocketLink link;
    // The slot is called by name on this thread, as the socket's error signal would call it.
    QVERIFY(QMetaObject::invokeMethod(&link, "WebSocketErrSlot", Qt::DirectConnection,
                                      Q_ARG(QAbstractSocket::SocketError, QAbstractSocket::RemoteHostClosedError)));
    // After the error the link is in Waiting, the same state a drop leads to.
    QCOMPARE(link.linkState(), CWebSocketLink::Waiting);
    scribo::flush();
    QFile log(QString::fromStdString(scribo::logDirectory()) + QStringLiteral("/Velorn.log"));
    QVERIFY2(log.open(QIODevice::ReadOnly), qPrintable(log.fileName()));
    const QByteArray text = log.readAll();
    // The log can hold lines from earlier tests, so the search starts at the last error line;
    // RemoteHostClosedError has the value 1.
    const int nErr = text.lastIndexOf("websocket about pushmsg err:1");
    QVERIFY(nErr >= 0);
    // The drop's line must come after that error line, not just exist somewhere in the log.
    QVERIFY(text.indexOf("websocket about pushmsg is disconnected", nErr) > nErr);
}

QTEST_GUILESS_MAIN(TestPushFrame)
#include "tst_pushframe.moc"
