// Bodies of pushed alarms and notices.
#include "CJsonParse.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The body is decoded as UTF-8 once and fed to both the alarm and the notice parser; only the
    // absence of crashes is checked.
    const QString body = QString::fromUtf8(fuzzsupport::bytes(data, size));
    AlarmInfo alarm;
    CJsonParse::ParseAlarmMsg(body, alarm);
    PushedMsgInfo notice;
    CJsonParse::ParsePushedMsg(body, notice);
    return 0;
}
