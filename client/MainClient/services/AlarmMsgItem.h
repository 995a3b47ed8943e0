#pragma once
// One entry of the cloud's alarm-message list ("/api/msg/list"), as the unread
// badge reads it.
#include <QString>

#include <string>
#include <vector>

struct AlarmMsgItem
{
    AlarmMsgItem() { Reset(); }
    void Reset();

    int nId;
    int nSaasUserId;
    int nUserId;
    std::string strAlarmType;
    std::string strPicUrl;
    QString strAlarmTime;   // alarmTime as local "yyyy-MM-dd hh:mm:ss"
    double dAlarmTime;      // milliseconds since 1970-01-01 UTC
    std::string strIsEncrypt;
    std::string strDeviceSerial;
    std::string strIsRead;
    std::string strDeviceName;
    int nChannelNo;
    double dCreateDate;
};

// One alarm-list reply: its "data" items into *pItems (cleared first) and,
// when the reply has a "page" object with a total of 0 or more, its page and
// total and, for a positive page size, the page count (left as it was
// otherwise). False for an empty reply, no JSON, or "data" that is no array.
bool ParseAlarmMsgList(const std::string &strReply, std::vector<AlarmMsgItem> *pItems, int *pPage, int *pPages,
                       int *pTotal);
