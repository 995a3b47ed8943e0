#pragma once
// Stands in for the hidden main window while a forced update of the client
// downloads: product title, the version being fetched, progress, speed and
// size, or a failure line with "重新下载". It only shows what it is told; both
// buttons only emit signals. Closing it ends the program (the main window's
// business).

#include <QWidget>
#include <QMap>
#include <QString>

#include "CatalogueRecords.h"
#include "TaskRecords.h"
#include "ui_MainForceUpWnd.h"

class MainForceUpWnd : public QWidget
{
    Q_OBJECT

public:
    explicit MainForceUpWnd(QWidget *parent = nullptr);
    ~MainForceUpWnd() override;

    // Resets the display and keeps the versions being fetched (nVerType 1 full
    // packages, 0 incremental ones).
    void setVerInfo(QMap<int, versionInfo> mapVerAndInfo, int nVerType, int nAppId, int nForceUp);
    void getVerInfo(QMap<int, versionInfo> &mapVerAndInfo, int &nVerType, int &nAppId) const;
    // Progress or failure of the download; nAppId is not looked at.
    void setTskStat(taskState tTskStat, int nAppId);

signals:
    void sigForceUpExit(int nAppId);
    void sigRedown(QMap<int, versionInfo> mapVerAndInfo, int nVerType, int nAppId, int nForceUp = 0);

private slots:
    void OnCloseBtnClicked();
    void OnRedownBtnClicked();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void resetProgress();

    Ui_MainForceUpWnd ui;
    QMap<int, versionInfo> m_mapVerAndInfo;
    int m_nVerType = 0;
    int m_nAppId = 0;
    int m_nForceUp = 0;
    QString m_strSize;
    QString m_strSizeUnit = QStringLiteral("MB");
};
