#pragma once
// The about dialog of the client: logo, product name, the installed version
// and one status line of a fresh version check (getting, newer version with an
// update link, up to date, failed with a retry link). The main window runs the
// check and sets the state; the dialog only repeats the query on retry and
// hands the offer back on update. Kept alive for the main window's lifetime.

#include <QDialog>
#include <QMap>
#include <QString>
#include <QVector>

#include "CatalogueRecords.h"
#include "ui_CCurVerWnd.h"

class CCurVerWnd : public QDialog
{
    Q_OBJECT

public:
    explicit CCurVerWnd(QWidget *parent = nullptr);
    ~CCurVerWnd() override;

    // 1 getting information, 2 newer version, 3 up to date, 4 failed.
    void setCurState(int nState);
    void setCurVer(QString strCurVer);
    // The offer and the update centre's verdict on it, for the update link.
    void setVecVerInfo(QVector<versionInfo> vecIncVerInfo, QVector<versionInfo> vecFullVerInfo, int nGetNew);
    void setMapVerTpId(QMap<int, versionInfo> mapVerAndInfo, int nVerType, int nAppId);

signals:
    void sigAbtClkRgtUp(QVector<versionInfo> vecIncVerInfo, QVector<versionInfo> vecFullVerInfo, int nGetNew);

public slots:
    void ShowNewVerTip(bool isShow);
    void OnCloseBtnClicked();
    void OnNewVerBtnClicked();
    void OnRetryVerBtnClicked();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Ui_CurVerWnd ui;
    QString m_strCurVelornVer;
    QVector<versionInfo> m_vecIncVerInfo;
    QVector<versionInfo> m_vecFullVerInfo;
    int m_nGetNew = 0;
    QMap<int, versionInfo> m_mapVerAndInfo;
    int m_nVerType = 0;
    int m_nAppId = 0;
};
