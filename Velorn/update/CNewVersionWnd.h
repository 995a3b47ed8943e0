#pragma once
// Announces a newer version of the client or of a module application: the
// newest version number, its notes and the download size, with one button
// that asks the main window to fetch it. It covers the main window (or an
// application's area) with a dark veil and a white card in the middle; it is
// kept alive after closing and filled again for the next offer.

#include <QDialog>
#include <QMap>
#include <QString>
#include <QVector>

#include "CatalogueRecords.h"
#include "TaskRecords.h"
#include "ui_CNewVersionWnd.h"

class CNewVersionWnd : public QDialog
{
    Q_OBJECT

public:
    explicit CNewVersionWnd(QWidget *parent = nullptr);
    ~CNewVersionWnd() override;

    // Fills the dialog from an offer (strAppNm empty for the client itself)
    // and returns 1 when the offered update is forced, else 0. Full packages,
    // when there are any, are offered instead of the incremental ones.
    int setVerInfo(QVector<versionInfo> vecIncVerInfo, QVector<versionInfo> vecFullVerInfo, QString strAppNm,
                   int nAppId);
    void setCloseBtnVisible(bool bVisible);
    void setCancelBtnVisible(bool bVisible);
    void getVerInfo(QMap<int, versionInfo> &mapVerAndInfo, int &nVerType, int &nAppId) const;
    // The application id of the last fill.
    int getAppId() const { return m_nAppId; }
    // The download failed (nProcState of its report): the button is offered
    // again, and the hint says why (a full disk apart from the rest).
    void showDownFailed(int nProcState = 0);

signals:
    // The versions to fetch; nVerType 1 full packages, 0 incremental ones.
    void sigRtnwUp(QMap<int, versionInfo> mapVerAndInfo, int nVerType, int nAppId, int nForceUp = 0);
    // The user closed a forced offer.
    void sigForceUpExit(int nAppId);

private slots:
    void OnCloseBtnClicked();
    void OnUpdateBtnClicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    Ui_NewVersionWnd ui;
    QVector<versionInfo> m_vecIncVerInfo;
    QVector<versionInfo> m_vecFullVerInfo;
    QMap<int, versionInfo> m_mapVerAndInfo;
    int m_nForceUp = 0;
    int m_nAppId = 0;
    int m_nVerType = 0;
    QString m_strFullBtnText;
};
