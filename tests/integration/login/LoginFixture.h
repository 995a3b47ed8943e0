#pragma once
// A development cloud and a fresh REST client per test case for the login
// window tests, plus the look-ups the tests share.

#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "CLoginWnd.h"
#include "DevCloud.h"
#include "Scribo.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QTextCodec>
#include <QtTest>

#include <memory>

class LoginFixture
{
public:
    bool start()
    {
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
        if (!m_cloud.start()) {
            qWarning("devcloud did not start: %s", qPrintable(m_cloud.lastError()));
            return false;
        }
        // The program reads Config.ini beside its executable.
        const QString ini = QCoreApplication::applicationDirPath() + QStringLiteral("/Config.ini");
        QFile::remove(ini);
        return QFile::copy(m_cloud.configIniPath(), ini);
    }

    // Before each case: clean cloud, no session, a new process-wide client.
    void beginCase()
    {
        m_cloud.reset();
        CGlobalParam::g_TokenInfo = TokenInfo();
        CGlobalParam::g_UserInfo = UserInfo();
        m_client.reset();
        m_client.reset(new CHttpClient());
    }
    void endCase()
    {
        rememberSecrets();
        m_client.reset();
    }

    DevCloud &cloud() { return m_cloud; }
    CHttpClient *client() { return m_client.get(); }

    // Every token the cloud handed out, so the log can be checked for them.
    void rememberSecrets()
    {
        const QJsonArray sessions = m_cloud.sessions();
        for (const QJsonValue &v : sessions) {
            const QJsonObject o = v.toObject();
            for (const char *key : {"token", "refreshToken", "accessToken", "trustAccessToken", "secretKey"}) {
                const QString s = o.value(QLatin1String(key)).toString();
                if (s.size() >= 8 && !m_secrets.contains(s))
                    m_secrets << s;
            }
        }
        if (!CGlobalParam::g_TokenInfo.strToken.isEmpty() && !m_secrets.contains(CGlobalParam::g_TokenInfo.strToken))
            m_secrets << CGlobalParam::g_TokenInfo.strToken;
    }

    // Log lines of this process that hold a token or one of the passwords.
    QStringList leakedLogLines(const QStringList &passwords)
    {
        scribo::flush();
        QStringList bad;
        QDirIterator it(QString::fromStdString(scribo::logDirectory()), QDir::Files);
        while (it.hasNext()) {
            QFile f(it.next());
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
            for (const QString &line : lines) {
                for (const QString &secret : m_secrets + passwords) {
                    if (line.contains(secret))
                        bad << line;
                }
            }
        }
        return bad;
    }

    // Calls fn until it succeeds once (false after timeout). Calls with an
    // effect on the cloud must not go through QTRY_*: those evaluate their
    // expression again after it held.
    template <typename Fn>
    static bool retryUntil(Fn fn, int nTimeoutMs = 20000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!fn()) {
            if (timer.elapsed() > nTimeoutMs)
                return false;
            QTest::qWait(50);
        }
        return true;
    }

    // A scan of the code, once the program's QR socket listens on it.
    bool scanWhenListening(const QString &strCode, const QJsonObject &options = QJsonObject())
    {
        return retryUntil([&]() { return m_cloud.scanQr(strCode, options); });
    }
    // A control request that must reach a listening QR socket.
    bool deliverWhenListening(const QString &strPath, const QJsonObject &body)
    {
        return retryUntil([&]() {
            return m_cloud.control(strPath, body).value(QStringLiteral("delivered")).toVariant().toInt() > 0;
        });
    }

    template <typename T>
    static T *child(CLoginWnd &wnd, const char *name)
    {
        return wnd.findChild<T *>(QLatin1String(name));
    }

private:
    DevCloud m_cloud;
    std::unique_ptr<CHttpClient> m_client;
    QStringList m_secrets;
};
