#pragma once
// A development cloud for the REST client tests: started once per test
// program, with Config.ini beside the test executable pointing at it (the
// client reads its base URLs from there when it is constructed).

#include "DevCloud.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>
#include <QtTest>

class CloudClientFixture
{
public:
    bool start()
    {
        // Idle connections are closed after a second, as servers do after
        // a while: a request after a pause must not meet a closed one.
        if (!m_cloud.start({QStringLiteral("--keepalive"), QStringLiteral("1")})) {
            qWarning("devcloud did not start: %s", qPrintable(m_cloud.lastError()));
            return false;
        }
        const QString ini = QCoreApplication::applicationDirPath() + QStringLiteral("/Config.ini");
        QFile::remove(ini);
        QSettings settings(ini, QSettings::IniFormat);
        settings.setValue(QStringLiteral("Login/ServUrl"), m_cloud.baseUrl());
        settings.setValue(QStringLiteral("Login/DcLogUrl"), m_cloud.dcLogUrl());
        settings.setValue(QStringLiteral("Login/OpenAuthUrl"), m_cloud.openAuthUrl());
        settings.sync();
        return settings.status() == QSettings::NoError;
    }

    DevCloud &cloud() { return m_cloud; }

    // The requests the cloud received for one path and method, oldest first.
    QJsonArray received(const QString &strPath, const QString &strMethod = QStringLiteral("POST"))
    {
        QJsonArray out;
        for (const QJsonValue &v : m_cloud.requests(strPath)) {
            if (v.toObject().value(QStringLiteral("method")).toString() == strMethod)
                out.append(v);
        }
        return out;
    }

    // Paths of every REST, open-authorisation and statistics request, in order.
    QStringList paths()
    {
        QStringList out;
        for (const QJsonValue &v : m_cloud.requests()) {
            const QJsonObject o = v.toObject();
            if (o.value(QStringLiteral("method")).toString() != QLatin1String("STAT"))
                out << o.value(QStringLiteral("path")).toString();
        }
        return out;
    }

private:
    DevCloud m_cloud;
};
