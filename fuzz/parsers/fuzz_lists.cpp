// List replies: enterprises, applications, banners, permissions, versions.
#include <cstdlib>

#include "CJsonParse.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray reply = fuzzsupport::bytes(data, size);

    // Seeded with one entry, so a parse that refuses the reply but does not clear the map leaves
    // it non-empty and aborts.
    QMap<int, CorpInfo> corps;
    corps.insert(1, CorpInfo());
    if (!CJsonParse::ParseCorpList(reply, corps) && !corps.isEmpty())
        abort();   // a refused list never leaves stale enterprises behind

    // Two default entries here too; success must come exactly with code 200, and a failure must
    // leave the vector empty.
    QVector<AppInfo> apps(2);
    int code = -1;
    const bool appsOk = CJsonParse::ParseAppList(reply, apps, code);
    if (appsOk != (code == 200) || (!appsOk && !apps.isEmpty()))
        abort();

    QList<BannerInfo> banners;
    // Banners and permissions are only run for crashes; their results are not checked.
    CJsonParse::ParseBannerList(reply, banners);

    QMap<int, QString> perms;
    CJsonParse::ParseMonitorPermittion(reply, perms);

    // One stale entry in each list; a refused reply must empty both, and an accepted one must put
    // isFullPackage 0 entries in inc and 1 in full.
    QVector<versionInfo> inc(1), full(1);
    const bool verOk = CJsonParse::ParseVerInfo(reply, inc, full);
    if (!verOk && (!inc.isEmpty() || !full.isEmpty()))
        abort();
    for (const versionInfo &v : inc)
        if (v.isFullPackage != 0)
            abort();
    for (const versionInfo &v : full)
        if (v.isFullPackage != 1)
            abort();
    return 0;
}
