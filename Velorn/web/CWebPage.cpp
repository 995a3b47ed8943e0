#include "CWebPage.h"

#include "CWebView.h"
#include "WebHost.h"
#include "WebUrl.h"

#include <QMovie>
#include <QUrl>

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
    const QString strToken = webHost().token ? webHost().token() : QString();
    ui.webEngineView->load(QUrl(WebUrl::rebuildToken(ui.webEngineView->url().toString(), strToken)));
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
