#include "AlarmMsgItem.h"

#include "JsonAccess.h"
#include "MonitorLog.h"

#include <QDateTime>

#include <cmath>

using namespace JsonAccess;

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

bool ParseAlarmMsgList(const std::string &strReply, std::vector<AlarmMsgItem> *pItems, int *pPage, int *pPages,
                       int *pTotal)
{
    if (strReply.empty() || !pItems)
        return false;
    pItems->clear();
    Json::Value root;
    if (!Parse(strReply, &root))
        return false;
    const Json::Value &data = Member(root, "data");
    if (!data.isArray())
        return false;

    // Only a page object counts; anything else under "page" leaves the count.
    // A negative total is no count of messages: the page object is refused
    // as a whole. The page count is taken only from a positive page size, so
    // no pair of numbers can make the division trap (INT_MIN / -1) or give a
    // negative count.
    const Json::Value &page = Member(root, "page");
    if (page.isObject()) {
        const int nTotal = AsInt(Member(page, "total"));
        const int nSize = AsInt(Member(page, "size"));
        if (nTotal < 0) {
            MLOG(3, "alarm list: page total %d is no count, page refused", nTotal);
        } else {
            if (pPage)
                *pPage = AsInt(Member(page, "page"));
            if (pTotal)
                *pTotal = nTotal;
            if (nSize > 0 && pPages)
                *pPages = nTotal / nSize + (nTotal % nSize != 0 ? 1 : 0);
        }
    }

    auto asDouble = [](const Json::Value &v, double dDefault) { return v.isNumeric() ? v.asDouble() : dDefault; };
    for (Json::ArrayIndex i = 0; i < data.size(); ++i) {
        const Json::Value &e = data[i];
        AlarmMsgItem item;
        if (HasMember(e, "id"))
            item.nId = AsInt(Member(e, "id"));
        if (HasMember(e, "saasUserId"))
            item.nSaasUserId = AsInt(Member(e, "saasUserId"));
        if (HasMember(e, "userId"))
            item.nUserId = AsInt(Member(e, "userId"));
        if (HasMember(e, "alarmType"))
            item.strAlarmType = AsText(Member(e, "alarmType"));
        if (HasMember(e, "picUrl"))
            item.strPicUrl = AsText(Member(e, "picUrl"));
        if (HasMember(e, "alarmTime")) {
            item.dAlarmTime = asDouble(Member(e, "alarmTime"), 0);
            // A time no 64-bit count of milliseconds can hold gets no text.
            if (std::isfinite(item.dAlarmTime) && std::fabs(item.dAlarmTime) < 9.0e18)
                item.strAlarmTime = QDateTime::fromMSecsSinceEpoch(qint64(item.dAlarmTime))
                                        .toLocalTime()
                                        .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        }
        if (HasMember(e, "isEncrypt"))
            item.strIsEncrypt = AsText(Member(e, "isEncrypt"));
        if (HasMember(e, "deviceSerial"))
            item.strDeviceSerial = AsText(Member(e, "deviceSerial"));
        if (HasMember(e, "isRead"))
            item.strIsRead = AsText(Member(e, "isRead"));
        if (HasMember(e, "deviceName"))
            item.strDeviceName = AsText(Member(e, "deviceName"));
        if (HasMember(e, "channelNo"))
            item.nChannelNo = AsInt(Member(e, "channelNo"));
        if (HasMember(e, "createDate"))
            item.dCreateDate = asDouble(Member(e, "createDate"), -1.0);
        pItems->push_back(item);
    }
    return true;
}
