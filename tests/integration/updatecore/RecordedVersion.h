#pragma once
// What the program folder of the test (the test program's own) records as
// installed.
#include <QCoreApplication>
#include <QDomDocument>
#include <QFile>
#include <QString>

// The version Version.xml records for an application: empty when it names
// none, "<unreadable>" when the file cannot be read as XML.
inline QString recordedVersion(int nAppId)
{
    QDomDocument doc;
    QFile f(QCoreApplication::applicationDirPath() + QStringLiteral("/dependConfig/Version.xml"));
    if (!f.open(QIODevice::ReadOnly) || !doc.setContent(&f))
        return QStringLiteral("<unreadable>");
    for (QDomElement el = doc.documentElement().firstChildElement(QStringLiteral("appver")); !el.isNull();
         el = el.nextSiblingElement(QStringLiteral("appver"))) {
        if (el.attribute(QStringLiteral("app_id")).toInt() == nAppId)
            return el.attribute(QStringLiteral("ver"));
    }
    return QString();
}
