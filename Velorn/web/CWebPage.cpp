#include "CWebPage.h"

#include "CWebView.h"
#include "WebHost.h"
#include "WebUrl.h"

#include <QCoreApplication>
#include <QMovie>
#include <QTimer>
#include <QUrl>

#include <malloc.h>

CWebPage::CWebPage(const QString &strUrl, bool bBanner, QWidget *parent)
    : QWidget(parent)
{
    ui.setupUi(this);
    m_nLoading = 1;
    m_pMovie = new QMovie(QStringLiteral(":/Skin/Velorn/icon_loading.gif"));
    ui.loadLbl->setMovie(m_pMovie);
    m_pMovie->start();
    ui.stckWgt->setCurrentWidget(ui.loadingPage);

    connect(ui.preBtn, &QPushButton::clicked, this, &CWebPage::slot_backPage);
    connect(ui.nextBtn, &QPushButton::clicked, ui.webEngineView, &CWebView::forwardPage);
    connect(ui.reloadBtn, &QPushButton::clicked, this, []() {
        // The refresh's answer reloads the current web tab with the new token.
        WLOG(3, "ui.reloadBtn clicked HttpRefreshToken");
        if (webHost().refreshToken)
            webHost().refreshToken();
    });

    m_bBanner = bBanner;
    m_strUrl = strUrl;
    ui.webEngineView->load(QUrl(strUrl));
    connect(ui.webEngineView, &QWebEngineView::titleChanged, this, &CWebPage::sig_titleChanged);
    connect(ui.webEngineView, &QWebEngineView::loadFinished, this, &CWebPage::slot_loadFinished);
}

CWebPage::~CWebPage()
{
    if (m_pMovie)
        m_pMovie->deleteLater();
    releaseFreedMemorySoon();
}

void CWebPage::releaseFreedMemorySoon()
{
    // A page leaves tens of megabytes of freed heap behind, which the C
    // library keeps for itself: once the engine has finished tearing the page
    // down, give it back, so closed web tabs do not keep the program large.
    static QTimer *s_pTrim = nullptr;
    if (!s_pTrim) {
        s_pTrim = new QTimer(QCoreApplication::instance());
        s_pTrim->setSingleShot(true);
        s_pTrim->setInterval(1000);
        QObject::connect(s_pTrim, &QTimer::timeout, []() { malloc_trim(0); });
    }
    s_pTrim->start();
}

void CWebPage::slot_loadFinished(bool bOk)
{
    Q_UNUSED(bOk)
    if (m_nLoading != 1)
        return;
    m_nLoading = 0;
    m_pMovie->stop();
    ui.stckWgt->setCurrentWidget(ui.webEngineView);
}

void CWebPage::slot_reloadBtnClicked()
{
    WLOG(3, "slot_reloadBtnClicked");
    if (m_bBanner) {
        ui.webEngineView->reload();
        return;
    }
    // The token belongs to the site the tab was opened on: a page that has
    // gone on to another site (another scheme, host or port), or to an
    // address that is not https, is reloaded as it is, without it.
    const QUrl current = ui.webEngineView->url();
    if (!WebUrl::tokenAllowed(current, QUrl(m_strUrl))) {
        WLOG(3, "reload without the session token: the page is not on its own https site");
        ui.webEngineView->reload();
        return;
    }
    const QString strToken = webHost().token ? webHost().token() : QString();
    ui.webEngineView->load(QUrl(WebUrl::rebuildToken(current.toString(), strToken)));
}

void CWebPage::slot_backPage()
{
    const QString strCurrent = ui.webEngineView->url().toString();
    if (WebUrl::isStartPage(strCurrent, m_strUrl)) {
        ui.webEngineView->load(QUrl(strCurrent));
        return;
    }
    ui.webEngineView->backPage();
}
