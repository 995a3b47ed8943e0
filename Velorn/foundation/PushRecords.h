#pragma once
// Pushed alarms and notices; they travel inside QVariant from the push
// channel to the main window and the alarm pop-up.

#include <QMetaType>
#include <QString>

struct AlarmInfo
{
    int id = 0;
    int saasUserId = 0;
    int userId = 0;
    int companyId = 0;
    QString alarmType;
    QString picUrl;
    QString alarmTime;        // local time, "yyyy-MM-dd hh:mm:ss"
    bool bEncrypt = false;
    QString deviceSerial;
    QString deviceName;
    int channelNo = 0;
    QString strValidateCode;  // AES-enciphered, base64; see CGlobalParam::aesDecrypt
};

struct PushedMsgInfo
{
    int companyId = 0;
    QString pushContent;
    QString pushTitle;
    int nMsgType = 0;         // set by the push channel, not by the parser
};

Q_DECLARE_METATYPE(AlarmInfo)
Q_DECLARE_METATYPE(PushedMsgInfo)
