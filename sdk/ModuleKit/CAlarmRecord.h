#pragma once
// One alarm message of the cloud's alarm list, and the devices the list names.
#include <QByteArray>
#include <QList>
#include <QString>

struct CAlarmRecord
{
    int id = -1;
    int channelNo = -1;
    qint64 alarmTimeMs = 0; // milliseconds since 1970-01-01 UTC
    QString alarmType;
    QString picUrl;
    QString isEncrypt;
    QString isRead;
    QString deviceSerial;
    QString deviceName;

    QString timeText() const; // local time, "yyyy-MM-dd hh:mm:ss"
    bool read() const { return isRead == QLatin1String("1") || isRead == QLatin1String("true"); }
};

// A camera as the modules show it. The cloud API our client uses has no device
// list of its own, so devices are the distinct device channels the alarm list names.
struct CDeviceRecord
{
    QString serial;
    QString name;
    int channelNo = -1;
    int alarmCount = 0;
    qint64 lastAlarmMs = 0;
};

struct CAlarmPage
{
    QList<CAlarmRecord> items;
    int total = 0;
};

// Reads one reply of "/api/msg/list": {"code":..., "data":[items], "page":{"page","size","total"}}.
// False (and an error text) when the body is not such a reply.
bool ParseAlarmList(const QByteArray &body, CAlarmPage *page, QString *error);

// Distinct device channels in order of first appearance.
QList<CDeviceRecord> DevicesOf(const QList<CAlarmRecord> &alarms);
