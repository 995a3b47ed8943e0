/*
 * Shows one banner picture on a button with rounded corners, and turns a click on it into
 * sig_bannerBtnClicked with the banner's page. SetBannerInfo shows a picture it is handed at once.
 * For a null picture it asks for the logo through the window's own network manager, and
 * slot_serviceRequestFinished shows the picture once it is read. The close button's click is
 * passed on as sig_closeBtnClicked.
 */
#include "CBannerWnd.h"

#include "BannerPicture.h"
#include "CGlobalParam.h"

#include <QGraphicsDropShadowEffect>
#include <QNetworkReply>

CBannerWnd::CBannerWnd(QWidget *parent)
    : QWidget(parent)
{
    ui.setupUi(this);
    ui.bannerBtn->setIconSize(ui.bannerBtn->size());
    auto *pShadow = new QGraphicsDropShadowEffect(ui.widget);
    pShadow->setBlurRadius(10);
    pShadow->setColor(QColor(0, 0, 0, 51));
    pShadow->setOffset(0, 0);
    ui.widget->setGraphicsEffect(pShadow);
    connect(ui.closeBtn, &QPushButton::clicked, this, &CBannerWnd::sig_closeBtnClicked);
}

CBannerWnd::~CBannerWnd() = default;

void CBannerWnd::SetBannerInfo(QPixmap pixmap, QString strUrl, QString strLogoUrl)
{
    if (pixmap.isNull()) {
        // The pop-up could not fetch it: this banner tries once more.
        connect(&m_netManager, &QNetworkAccessManager::finished, this, &CBannerWnd::slot_serviceRequestFinished,
                Qt::UniqueConnection);
        BannerPicture::get(m_netManager, QUrl(strLogoUrl), false);
    } else {
        showPicture(pixmap);
    }
    m_strUrl = strUrl;
    // Repeated calls would stack click handlers: dropping them first leaves only one, and that one
    // reads m_strUrl when clicked.
    disconnect(ui.bannerBtn, &QPushButton::clicked, this, nullptr);
    connect(ui.bannerBtn, &QPushButton::clicked, this, [this]() { emit sig_bannerBtnClicked(m_strUrl); });
}

void CBannerWnd::showPicture(const QPixmap &pixmap)
{
    // Scaled to the card first, so the 8-px corners are 8 px on screen.
    const QPixmap scaled = pixmap.scaled(ui.bannerBtn->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    ui.bannerBtn->setIcon(QIcon(CGlobalParam::getRoundPixmap(scaled, 8)));
}

void CBannerWnd::slot_serviceRequestFinished(QNetworkReply *reply)
{
    QPixmap pixmap;
    if (BannerPicture::read(m_netManager, reply, pixmap) == BannerPicture::Result::Picture)
        showPicture(pixmap);
}
