#include "AlarmMsgItem.h"

void AlarmMsgItem::Reset()
{
    nId = -1;
    nSaasUserId = -1;
    nUserId = -1;
    strAlarmType.clear();
    strPicUrl.clear();
    strAlarmTime.clear();
    dAlarmTime = 0;
    strIsEncrypt.clear();
    strDeviceSerial.clear();
    strIsRead.clear();
    strDeviceName.clear();
    nChannelNo = -1;
    dCreateDate = -1.0;
}
