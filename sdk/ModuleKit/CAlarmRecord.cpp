/*
 * Turns the JSON body of an alarm-list reply into a CAlarmPage, and folds its alarms into one
 * CDeviceRecord per device channel. ParseAlarmList first checks the envelope, then fills one
 * CAlarmRecord per element of "data". Two helpers, textOf and intOf, accept a field whether the
 * server wrote it as a number or as text.
 */
#include "CAlarmRecord.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace {

// The server writes some fields as numbers and some as text; accept both.
QString textOf(const QJsonValue &v)
{
    // Numbers are cut to whole values, so 12.7 becomes "12". Arrays, objects, null and missing
    // fields give an empty string.
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return QString::number(static_cast<qint64>(v.toDouble()));
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return QString();
}

int intOf(const QJsonValue &v, int defaultValue)
{
    if (v.isDouble())
        return static_cast<int>(v.toDouble());
    // A text such as "42" gives 42. Text that is not a whole number, like "4x", gives
    // defaultValue.
    if (v.isString()) {
        bool ok = false;
        const int n = v.toString().toInt(&ok);
        return ok ? n : defaultValue;
    }
    return defaultValue;
}

} // namespace

QString CAlarmRecord::timeText() const
{
    if (alarmTimeMs <= 0)
        return QString();
    return QDateTime::fromMSecsSinceEpoch(alarmTimeMs).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

bool ParseAlarmList(const QByteArray &body, CAlarmPage *page, QString *error)
{
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &pe);
    if (pe.error != QJsonParseError::NoError || !doc.isObject()) {
        if (error)
            *error = QStringLiteral("reply is not JSON");
        return false;
    }
    const QJsonObject root = doc.object();
    const QString code = textOf(root.value(QStringLiteral("code")));
    // A missing code passes. A numeric 200 also passes, because textOf renders it as "200".
    if (!code.isEmpty() && code != QLatin1String("200")) {
        if (error)
            *error = root.value(QStringLiteral("msg")).toString(QStringLiteral("code ") + code);
        return false;
    }
    if (!root.value(QStringLiteral("data")).isArray()) {
        if (error)
            *error = QStringLiteral("reply has no data list");
        return false;
    }
    CAlarmPage result;
    for (const QJsonValue &v : root.value(QStringLiteral("data")).toArray()) {
        // An element that is not an object yields an empty object. It still adds a record, with id
        // and channelNo -1 and empty texts.
        const QJsonObject o = v.toObject();
        CAlarmRecord r;
        r.id = intOf(o.value(QStringLiteral("id")), -1);
        r.channelNo = intOf(o.value(QStringLiteral("channelNo")), -1);
        // alarmTime is read only as a number. A textual time gives 0, which timeText shows as
        // empty.
        r.alarmTimeMs = static_cast<qint64>(o.value(QStringLiteral("alarmTime")).toDouble(0));
        r.alarmType = textOf(o.value(QStringLiteral("alarmType")));
        r.picUrl = textOf(o.value(QStringLiteral("picUrl")));
        r.isEncrypt = textOf(o.value(QStringLiteral("isEncrypt")));
        r.isRead = textOf(o.value(QStringLiteral("isRead")));
        r.deviceSerial = textOf(o.value(QStringLiteral("deviceSerial")));
        r.deviceName = textOf(o.value(QStringLiteral("deviceName")));
        result.items.append(r);
    }
    const QJsonObject pg = root.value(QStringLiteral("page")).toObject();
    // Without page.total, the total is the number of items read, for example 30 for a full page.
    result.total = pg.contains(QStringLiteral("total")) ? intOf(pg.value(QStringLiteral("total")), 0)
                                                        : result.items.size();
    if (page)
        *page = result;
    return true;
}

QList<CDeviceRecord> DevicesOf(const QList<CAlarmRecord> &alarms)
{
    QList<CDeviceRecord> devices;
    for (const CAlarmRecord &a : alarms) {
        if (a.deviceSerial.isEmpty())
            continue;
        int at = -1;
        // Devices are found by serial plus channel, so one camera with two channels gives two
        // records.
        for (int i = 0; i < devices.size(); ++i) {
            if (devices.at(i).serial == a.deviceSerial && devices.at(i).channelNo == a.channelNo) {
                at = i;
                break;
            }
        }
        if (at < 0) {
            CDeviceRecord d;
            d.serial = a.deviceSerial;
            d.name = a.deviceName.isEmpty() ? a.deviceSerial : a.deviceName;
            d.channelNo = a.channelNo;
            devices.append(d);
            at = devices.size() - 1;
        }
        CDeviceRecord &d = devices[at];
        ++d.alarmCount;
        // lastAlarmMs starts at 0, so it ends as the newest alarm time seen on that channel.
        d.lastAlarmMs = qMax(d.lastAlarmMs, a.alarmTimeMs);
    }
    return devices;
}
