#pragma once
// The pop-up banner: the first banner's picture over a darkened main window.
// A click on the picture opens its page; the picture or the close button turn
// it into the small banner of the workbench.

#include <QList>
#include <QNetworkAccessManager>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include "CatalogueRecords.h"
#include "ui_CBigBannerWnd.h"

class QNetworkReply;
class QPushButton;

class CBigBannerWnd : public QWidget
{
    Q_OBJECT

public:
    CBigBannerWnd(QList<BannerInfo> lstBanner, QWidget *parent = nullptr);
    ~CBigBannerWnd() override;

    // Read by tests.
    QPixmap picture() const { return m_pixmap; }
    QPushButton *closeBtn() const { return m_pCloseBtn; }
    QPushButton *bannerBtn() const { return ui.bannerBtn; }

signals:
    void sig_bigBannerClose(QPixmap pixmap, QString strUrl, QString strLogoUrl);
    void sig_OpenBannerWeb(QString strUrl);

public slots:
    void slot_closeBtnClicked();
    void slot_bannerLabelClicked();
    void slot_serviceRequestFinished(QNetworkReply *reply);
    void CreateCloseBtn();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    Ui::BigBannerWnd ui;
    QList<BannerInfo> m_lstBanner;
    QNetworkAccessManager m_netManager;
    QPixmap m_pixmap;
    QPushButton *m_pCloseBtn = nullptr;
    bool m_bClosing = false;
};
