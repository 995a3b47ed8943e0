// Banners: asked for once per run after the first answer about the main
// program's version; the first one pops up over the window, then stays small
// in the corner of the workbench until it is closed.
#include "Velorn.h"

#include "CBannerWnd.h"
#include "CBigBannerWnd.h"
#include "CHttpClient.h"
#include "CJsonParse.h"
#include "CNewVersionWnd.h"
#include "VelornLog.h"

void Velorn::requestBannerListOnce()
{
    if (m_bGetBannerAftVer) {
        VLOG(3, "HttpGetBannerList");
        CHttpClient::GetInstance()->HttpGetBannerList();
    }
    m_bGetBannerAftVer = false;
}

void Velorn::slot_getBannerLst(QByteArray result)
{
    // The list is asked for once per run: dropped while the user is asked
    // about a new version of the program, no banner comes in this run.
    if (m_pNewVerWnd && m_pNewVerWnd->isVisible()) {
        VLOG(3, "banner list dropped: the new-version window is open");
        return;
    }
    QList<BannerInfo> lstBanner;
    if (!CJsonParse::ParseBannerList(result, lstBanner) || lstBanner.isEmpty()) {
        VLOG(3, "no banner, reply size:%d", int(result.size()));
        return;
    }
    if (m_pBigBannerWnd)
        return;
    m_pBigBannerWnd = new CBigBannerWnd(lstBanner, this);
    m_pBigBannerWnd->resize(size());
    m_pBigBannerWnd->move(0, 0);
    m_pBigBannerWnd->show();
    m_pBigBannerWnd->raise();
    connect(m_pBigBannerWnd, &CBigBannerWnd::sig_OpenBannerWeb, this, &Velorn::OpenBannerBrowseTab);
    connect(m_pBigBannerWnd, &CBigBannerWnd::sig_bigBannerClose, this, &Velorn::slot_BigBannerWndClose);
}

void Velorn::slot_BigBannerWndClose(QPixmap pixmap, QString strUrl, QString strLogoUrl)
{
    m_pBigBannerWnd = nullptr;
    delete m_pBannerWnd;
    m_pBannerWnd = new CBannerWnd(ui->workTab);
    m_pBannerWnd->SetBannerInfo(pixmap, strUrl, strLogoUrl);
    placeSmallBanner();
    m_pBannerWnd->show();
    m_pBannerWnd->raise();
    connect(m_pBannerWnd, &CBannerWnd::sig_bannerBtnClicked, this, &Velorn::OpenBannerBrowseTab);
    connect(m_pBannerWnd, &CBannerWnd::sig_closeBtnClicked, this, [this]() {
        // Deleted later: the signal comes from inside its own button.
        if (m_pBannerWnd)
            m_pBannerWnd->deleteLater();
        m_pBannerWnd = nullptr;
    });
}

void Velorn::placeSmallBanner()
{
    if (!m_pBannerWnd)
        return;
    m_pBannerWnd->move(ui->workTab->width() - 30 - m_pBannerWnd->width(),
                       ui->workTab->height() - 30 - m_pBannerWnd->height());
}
