// Web tabs: web applications, the administration pages and banner pages in
// a browser tab. The browser lives in a plugin of the program folder that is
// loaded when the first web tab opens.
#include "Velorn.h"

#include "CAppItemWnd.h"
#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "IVelornWeb.h"
#include "VelornLog.h"
#include "LogExcerpt.h"

#include <QCoreApplication>
#include <QPluginLoader>
#include <QTabBar>
#include <QUrl>

namespace {
const int kBannerAppId = -4;
const char *const kWebPluginFile = "libVelornWeb.so";

QString hostToken()
{
    return CGlobalParam::g_TokenInfo.strToken;
}

void hostRefreshToken()
{
    CHttpClient::GetInstance()->HttpRefreshToken();
}

// A page's title can be wider than the tab's fixed width: it is cut with "…"
// before the close button, and the tab's tool tip holds it whole.
void setTabTitle(QTabBar *pBar, int nIndex, const QString &strTitle)
{
    const QRect rectTab = pBar->tabRect(nIndex);
    int nRight = rectTab.right();
    if (const QWidget *pBtn = pBar->tabButton(nIndex, QTabBar::RightSide))
        nRight = pBtn->geometry().left();
    // The text is centred in what the button leaves; a few pixels keep it off
    // the tab's rounded edge and off the button.
    const int nWidth = nRight - rectTab.left() - 2 * 4;
    const QString strShown = pBar->fontMetrics().elidedText(strTitle, Qt::ElideRight, nWidth);
    pBar->setTabText(nIndex, strShown);
    pBar->setTabToolTip(nIndex, strShown != strTitle ? strTitle : QString());
}
}

IVelornWeb *Velorn::webPlugin()
{
    if (m_pWebPlugin)
        return m_pWebPlugin;
    // By full path from the program folder: no other copy is ever picked up.
    const QString strPath = QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(kWebPluginFile);
    QPluginLoader loader(strPath);
    QObject *pInstance = loader.instance();
    IVelornWeb *pWeb = qobject_cast<IVelornWeb *>(pInstance);
    if (!pWeb) {
        VLOG(5, "web plugin not loaded:%s", loader.errorString().toUtf8().constData());
        return nullptr;
    }
    VelornWebHost host;
    host.token = &hostToken;
    host.refreshToken = &hostRefreshToken;
    host.log = &WriteLog;
    pWeb->setHost(host);
    m_pWebPlugin = pWeb;
    VLOG(3, "web plugin loaded");
    return m_pWebPlugin;
}

QWidget *Velorn::openWebTab(const QString &strUrl, bool bBanner, int nAppId, const QString &strTitle,
                           const QString &strObjName)
{
    IVelornWeb *pWeb = webPlugin();
    if (!pWeb)
        return nullptr;
    QWidget *pPage = pWeb->createWebPage(strUrl, bBanner, ui->tabWidget);
    if (!strObjName.isEmpty())
        pPage->setObjectName(strObjName);
    const int nIndex = addShownTab(pPage, strTitle);
    setTabTitle(ui->tabWidget->tabBar(), nIndex, strTitle);
    const QString strKey = QStringLiteral("%1-%2").arg(nAppId).arg(m_nWebTabSeq++);
    processInfo info;
    info.pTabWgt = pPage;
    m_mapWebPage.insert(strKey, info);
    ui->tabWidget->tabBar()->setTabData(nIndex, strKey);
    ui->tabWidget->setCurrentIndex(nIndex);
    connect(pPage, SIGNAL(sig_titleChanged(QString)), this, SLOT(slot_webTitleChanged(QString)));
    if (QWidget *pCloseBtn = ui->tabWidget->tabBar()->tabButton(nIndex, QTabBar::RightSide))
        pCloseBtn->setToolTip(QString());
    return pPage;
}

void Velorn::OpenEmbedBrowseTab(AppInfo appinfo)
{
    VLOG(3, "web tab of appId:%d", appinfo.appId);
    // The service's pages read the session from their address, so the
    // address must not travel in the clear: a route that is not https does
    // not open (the server's list names it, the URL is not logged).
    const QUrl route(appinfo.routeUrl, QUrl::StrictMode);
    if (!route.isValid() || route.scheme() != QLatin1String("https") || route.host().isEmpty()) {
        VLOG(5, "web application \"%s\" (appId:%d) not opened: its address is not https, the session token "
                "would travel in the clear",
             LogExcerpt(appinfo.appName).constData(), appinfo.appId);
        webTabOpenFailed(appinfo);
        return;
    }
    const QString strUrl = appinfo.routeUrl + QStringLiteral("?token=") + CGlobalParam::g_TokenInfo.strToken
        + QStringLiteral("&from=pc");
    const QString strObjName =
        QStringLiteral("AppId:%1-tabIdx:%2-Page").arg(appinfo.appId).arg(shownTabCount());
    if (!openWebTab(strUrl, false, appinfo.appId, appinfo.appName, strObjName))
        webTabOpenFailed(appinfo);
}

void Velorn::webTabOpenFailed(const AppInfo &appinfo)
{
    if (CAppItemWnd *pTile = findAppItem(appinfo.appId))
        pTile->SetOpened(false);
    ShowTipMsg(tr("%1打开失败，稍后重试").arg(appinfo.appName));
}

void Velorn::OpenBannerBrowseTab(QString strUrl)
{
    VLOG(3, "banner web tab, address length:%d", int(strUrl.size()));
    if (!openWebTab(strUrl, true, kBannerAppId, QString(), QString()))
        ShowTipMsg(tr("%1打开失败，稍后重试").arg(QString()));
}

void Velorn::slot_webTitleChanged(QString title)
{
    QWidget *pPage = qobject_cast<QWidget *>(sender());
    const int nIndex = pPage ? ui->tabWidget->indexOf(pPage) : -1;
    if (nIndex > 0)
        setTabTitle(ui->tabWidget->tabBar(), nIndex, title);
}

void Velorn::reloadCurrentWebTab()
{
    const QString strKey = ui->tabWidget->tabBar()->tabData(ui->tabWidget->currentIndex()).toString();
    const processInfo info = m_mapWebPage.value(strKey);
    if (strKey.isEmpty() || !info.pTabWgt)
        return;
    VLOG(3, "web key:%s reloads with the new token", strKey.toUtf8().constData());
    QMetaObject::invokeMethod(info.pTabWgt, "slot_reloadBtnClicked");
}

int Velorn::webTabAppId(const QString &strKey)
{
    const int nDash = strKey.lastIndexOf(QLatin1Char('-'));
    bool bOk = false;
    const int nAppId = nDash > 0 ? strKey.left(nDash).toInt(&bOk) : 0;
    return bOk ? nAppId : 0;
}

QWidget *Velorn::webPageOfApp(int nAppId) const
{
    for (auto it = m_mapWebPage.cbegin(); it != m_mapWebPage.cend(); ++it) {
        if (it->pTabWgt && webTabAppId(it.key()) == nAppId)
            return it->pTabWgt;
    }
    return nullptr;
}
