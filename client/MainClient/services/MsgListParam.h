#pragma once
// Query of the alarm-message list. 2 in isRead/isEncrypt, -1 in channelNo and
// an empty text each mean "not given" and leave the key out of the body.
#include <string>

struct MsgListParam
{
    struct DevChannel
    {
        std::string deviceSerial;
        int channelNo = -1;
    };

    int pageNo = 1;
    int pageSize = 10;
    int isRead = 0;
    int isEncrypt = 0;
    DevChannel devChannel;
    std::string alarmType;
    std::string startTime;
    std::string endTime;
};
