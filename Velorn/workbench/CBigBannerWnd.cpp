/*
 * Shows the first banner's picture in a frameless window that deletes itself once closed. The
 * constructor asks for that picture, and slot_serviceRequestFinished keeps it and sets it on the
 * banner button. A click on the picture emits the page's URL and then takes the close button's
 * path. That path hands the picture and URLs on in sig_bigBannerClose before closing, and
 * m_bClosing lets it happen only once.
 */
#include "CBigBannerWnd.h"

#include "BannerPicture.h"

#include <QMouseEvent>
#include <QNetworkReply>
#include <QPainter>
#include <QPushButton>
#include <QStyleOption>

CBigBannerWnd::CBigBannerWnd(QList<BannerInfo> lstBanner, QWidget *parent)
    : QWidget(parent)
{
    ui.setupUi(this);
    setWindowFlags(Qt::FramelessWindowHint | Qt::CustomizeWindowHint);
    setAttribute(Qt::WA_DeleteOnClose);
    connect(ui.bannerBtn, &QPushButton::clicked, this, &CBigBannerWnd::slot_bannerLabelClicked);
    m_lstBanner = lstBanner;
    connect(&m_netManager, &QNetworkAccessManager::finished, this, &CBigBannerWnd::slot_serviceRequestFinished);
    if (!m_lstBanner.isEmpty())
        BannerPicture::get(m_netManager, QUrl(m_lstBanner.first().logoUrl), true);
    CreateCloseBtn();
}

CBigBannerWnd::~CBigBannerWnd() = default;

void CBigBannerWnd::CreateCloseBtn()
{
    // A child of the banner button, so it sits on top of the picture; x is the button's width less
    // its own 32 px, e.g. 368 for a 400-px button, which puts it in the top-right corner.
    m_pCloseBtn = new QPushButton(ui.bannerBtn);
    m_pCloseBtn->setObjectName(QStringLiteral("bigBannerCloseBtn"));
    m_pCloseBtn->setStyleSheet(QStringLiteral(
        "border:none;border-bottom-left-radius:8px;background-color: rgba(0, 0, 0, 128);"));
    m_pCloseBtn->setFixedSize(32, 32);
    m_pCloseBtn->setIcon(QIcon(QStringLiteral(":/Skin/Svg/icon_close_hover.svg")));
    m_pCloseBtn->setIconSize(QSize(16, 16));
    m_pCloseBtn->setCursor(Qt::PointingHandCursor);
    m_pCloseBtn->move(ui.bannerBtn->width() - 32, 0);
    connect(m_pCloseBtn, &QPushButton::clicked, this, &CBigBannerWnd::slot_closeBtnClicked);
}

void CBigBannerWnd::slot_serviceRequestFinished(QNetworkReply *reply)
{
    QPixmap pixmap;
    if (BannerPicture::read(m_netManager, reply, pixmap) != BannerPicture::Result::Picture)
        return;
    m_pixmap = pixmap;
    ui.bannerBtn->setIcon(QIcon(m_pixmap));
    // The icon is sized to the button as it is when the picture arrives.
    ui.bannerBtn->setIconSize(ui.bannerBtn->size());
}

void CBigBannerWnd::slot_closeBtnClicked()
{
    // Once only: a second click while the window goes must not announce a
    // second small banner.
    if (m_bClosing)
        return;
    m_bClosing = true;
    // value(0) gives an empty BannerInfo for an empty list, so the signal then carries empty URLs.
    const BannerInfo banner = m_lstBanner.value(0);
    emit sig_bigBannerClose(m_pixmap, banner.redirectUrl, banner.logoUrl);
    close();
}

void CBigBannerWnd::slot_bannerLabelClicked()
{
    if (m_bClosing)
        return;
    emit sig_OpenBannerWeb(m_lstBanner.value(0).redirectUrl);
    slot_closeBtnClicked();
}

void CBigBannerWnd::mousePressEvent(QMouseEvent *event)
{
    // The backdrop takes every press: nothing below it is reachable.
    event->accept();
}

void CBigBannerWnd::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
    QStyleOption opt;
    opt.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &opt, &painter, this);
}
