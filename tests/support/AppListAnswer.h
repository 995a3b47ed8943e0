#pragma once
// The enterprise application list's answer, as the development cloud's
// "body" answer mode takes it ({"body": <answer>}): the given applications in
// one category.
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

inline QJsonObject appListAnswer(const QJsonArray &apps)
{
    QJsonObject category;
    category.insert(QStringLiteral("categoryId"), 9);
    category.insert(QStringLiteral("categoryName"), QStringLiteral("测试应用"));
    category.insert(QStringLiteral("appDataList"), apps);
    QJsonObject listBody;
    listBody.insert(QStringLiteral("code"), QStringLiteral("200"));
    listBody.insert(QStringLiteral("msg"), QStringLiteral("ok"));
    listBody.insert(QStringLiteral("data"), QJsonArray{category});
    return QJsonObject{{QStringLiteral("body"), listBody}};
}
