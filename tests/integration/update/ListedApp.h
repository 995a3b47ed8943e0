#pragma once
// A module application as the enterprise's application list names it for the
// update tests: version 1.1 on the list, its program inside the test's own
// program folder (module/App<id>/App<id>.exe).
#include "AppListAnswer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

inline QJsonObject listedApp(int nAppId)
{
    QJsonObject obj;
    obj.insert(QStringLiteral("appId"), nAppId);
    obj.insert(QStringLiteral("appName"), QStringLiteral("应用%1").arg(nAppId));
    obj.insert(QStringLiteral("categoryId"), 9);
    obj.insert(QStringLiteral("categoryName"), QStringLiteral("测试应用"));
    obj.insert(QStringLiteral("appType"), 1);
    obj.insert(QStringLiteral("devType"), 0);
    obj.insert(QStringLiteral("routeUrl"), QStringLiteral("module/App%1/App%1.exe").arg(nAppId));
    obj.insert(QStringLiteral("msgCount"), 0);
    obj.insert(QStringLiteral("mainProcessName"), QStringLiteral("App%1.exe").arg(nAppId));
    obj.insert(QStringLiteral("ver"), QStringLiteral("1.1"));
    obj.insert(QStringLiteral("supportClientType"), QStringLiteral("4"));
    obj.insert(QStringLiteral("appBrief"), QStringLiteral("说明"));
    obj.insert(QStringLiteral("appLogo"), QString());
    return obj;
}

// The application list's answer naming these applications in one category.
inline QJsonObject listAnswer(const QList<int> &lstAppIds)
{
    QJsonArray apps;
    for (int nAppId : lstAppIds)
        apps.append(listedApp(nAppId));
    return appListAnswer(apps);
}
