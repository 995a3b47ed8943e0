#include "CWebView.h"

#include "SafeWrite.h"
#include "WebHost.h"

#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadItem>
#include <QWebEngineHistory>
#include <QWebEngineProfile>

CWebView::CWebView(QWidget *parent)
    : QWebEngineView(parent)
{
    setContextMenuPolicy(Qt::NoContextMenu);
    // Every web tab shares the default profile and starts without cookies and
    // without cached pages. Clearing the HTTP cache while a page of the shared
    // profile loads sometimes leaves that page loading for ever, so the
    // profile keeps no HTTP cache at all: there is never anything to clear.
    // What an earlier run left on disk goes before the engine opens it.
    QWebEngineProfile *pProfile = QWebEngineProfile::defaultProfile();
    static bool s_bFirstView = true;
    if (s_bFirstView) {
        s_bFirstView = false;
        const QString strCache = pProfile->cachePath();
        if (!strCache.isEmpty() && QDir(strCache).exists() && !SafeRemoveTree(strCache))
            WLOG(3, "the web cache folder could not be emptied");
        pProfile->setHttpCacheType(QWebEngineProfile::NoCache);
        // The service's addresses carry the session token; what keeps them
        // out of the Referer of requests to other sites is the engine's
        // default policy, which names only the origin there (see
        // webEngineFlags). No request interceptor touches the header: in this
        // engine one cannot see the Referer the engine chose nor the page's
        // policy, a value it sets replaces the engine's, and the engine
        // cancels the request when the page's policy allows no Referer
        // (rel="noreferrer" links, no-referrer and same-origin pages, https
        // to http). Removing the header instead would also take the origin
        // from the requests of ordinary pages, which sites that bind keys to
        // the caller's site (maps, video players) check.
    }
    setPage(newPage());
    connect(pProfile, &QWebEngineProfile::downloadRequested, this, &CWebView::slot_downloadRequested);
    pProfile->cookieStore()->deleteAllCookies();
}

CWebView::~CWebView()
{
    // The pages are this view's, but not its children: a view deletes a child
    // page as soon as another page is shown, and the pages a site opened in a
    // new tab must survive that for back and forward.
    // Deleting the page shown makes the view announce an empty title: the
    // page widget around it is half gone by then.
    disconnect();
    const QList<QWebEnginePage *> pages = m_listPage;
    m_listPage.clear();
    qDeleteAll(pages);
}

QWebEnginePage *CWebView::newPage()
{
    QWebEnginePage *pPage = new QWebEnginePage(QWebEngineProfile::defaultProfile(), nullptr);
    m_listPage.append(pPage);
    return pPage;
}

void CWebView::backPage()
{
    if (history()->canGoBack()) {
        back();
        return;
    }
    const int nIndex = m_listPage.indexOf(page());
    if (nIndex > 0)
        setPage(m_listPage.at(nIndex - 1));
}

void CWebView::forwardPage()
{
    if (history()->canGoForward()) {
        forward();
        return;
    }
    const int nIndex = m_listPage.indexOf(page());
    if (nIndex >= 0 && nIndex < m_listPage.size() - 1)
        setPage(m_listPage.at(nIndex + 1));
}

QWebEngineView *CWebView::createWindow(QWebEnginePage::WebWindowType type)
{
    // No window ever opens: a new tab of the site becomes a new page of this
    // view, anything else loads into the page shown.
    if (type == QWebEnginePage::WebBrowserTab)
        setPage(newPage());
    return this;
}

void CWebView::slot_downloadRequested(QWebEngineDownloadItem *download)
{
    // The profile is shared: every view hears of every download, and only the
    // view whose page asked answers it.
    if (!download || !m_listPage.contains(download->page()))
        return;
    if (download->state() != QWebEngineDownloadItem::DownloadRequested)
        return;
    const QString strPath = download->downloadDirectory() + QLatin1Char('/') + download->downloadFileName();
    WLOG(3, "download requested, file name length:%d", int(download->downloadFileName().size()));
    // The box runs its own event loop: the tab may close meanwhile.
    QPointer<QWebEngineDownloadItem> pDownload = download;
    QPointer<QMessageBox> pBox = new QMessageBox(QMessageBox::Information, tr("下载路径"), strPath, QMessageBox::Ok, this);
    pBox->setAttribute(Qt::WA_DeleteOnClose);
    pBox->exec();
    if (pDownload)
        pDownload->accept();
}
