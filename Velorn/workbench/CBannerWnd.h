#pragma once
// The small banner in the bottom-right corner of the workbench: opens the
// banner's page when clicked and can be closed for the rest of the run.

#include <QNetworkAccessManager>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include "ui_CBannerWnd.h"

class QNetworkReply;

class CBannerWnd : public QWidget
{
    Q_OBJECT

public:
    explicit CBannerWnd(QWidget *parent = nullptr);
    ~CBannerWnd() override;

    void SetBannerInfo(QPixmap pixmap, QString strUrl, QString strLogoUrl);

    // Read by tests.
    QPushButton *bannerBtn() const { return ui.bannerBtn; }
    QPushButton *closeBtn() const { return ui.closeBtn; }
    bool hasPicture() const { return !ui.bannerBtn->icon().isNull(); }

signals:
    void sig_bannerBtnClicked(QString strUrl);
    void sig_closeBtnClicked();

public slots:
    void slot_serviceRequestFinished(QNetworkReply *reply);

private:
    void showPicture(const QPixmap &pixmap);

    Ui::BannerWnd ui;
    QString m_strUrl;
    QNetworkAccessManager m_netManager;
};
