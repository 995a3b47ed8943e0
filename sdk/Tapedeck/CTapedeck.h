#pragma once
// Playback module: the cameras in a side panel, a day's time line with the
// chosen camera's alarm moments, and the choice between the device's own
// recordings and cloud recordings. Built by Monitor as a page with the
// session's parameter string (LocOrCld and CldSavePath included), or shown on
// its own by the helper program Tapedeck.exe.
#include <QString>
#include <QWidget>

class CCloudFeed;
class CModuleParams;
class CTimelineBar;
class QComboBox;
class QDateEdit;
class QLabel;
class QListWidget;
class QPushButton;

class CTapedeck : public QWidget
{
    Q_OBJECT
public:
    explicit CTapedeck(QString strParam, QWidget *parent = nullptr, Qt::WindowFlags f = Qt::WindowFlags());
    ~CTapedeck() override;

    void SetOrgWndVisible(bool bVisible);
    void ChangeHideModule(int nType);
    void ChangeShowModule(int nType);
    void cldChgToSetBack();
    void setFullWinFlagInitFun();
    void WndMoveFunc();
    void saveDwnUnsucCld();
    void setCldSvPath(QString strPath);
    // 1: the device's own recordings first, 2: cloud recordings first.
    void setLocOrCld(int nLocOrCld);
    // Empty texts leave that token as it is.
    void updateToken(QString strToken, QString strRefreshToken, QString strAccessToken,
                     QString strTrustAccessToken);

    // State as the page shows it.
    int locOrCld() const { return m_nLocOrCld; }
    int sourceShown() const; // 1 local, 2 cloud: the page's current choice
    QString cldSavePath() const { return m_strCldSavePath; }
    bool isFullWin() const { return m_bFullWin; }
    // What the host last confirmed of the page's full-screen state.
    bool isHostFullWin() const { return m_bHostFullWin; }
    bool isModuleHidden() const { return m_bHidden; }
    int orgId() const { return m_nOrgId; }
    int deviceCount() const;
    int marksShown() const; // alarm moments on the time line's day
    QString parameterText() const;

public slots:
    void slot_escKeyPressed();
    void slot_acceptRealClientUpdateSignal(int nOrgId);
    void slot_FullWinDisposeSignal();

signals:
    void sig_FullScreen(bool bFullScreen, int nModIdx);
    void sig_UpdateToken(QString strToken, QString strRefreshToken, QString strAccessToken,
                         QString strTrustAccessToken);
    void sigRemoetLogin(QString strMsg);

private:
    void buildUi();
    void fillDevices();
    void showDeviceMarks();
    void onDeviceChosen();
    void setFullWin(bool on);
    void showSource(int nLocOrCld);

    CModuleParams *m_pParams;
    CCloudFeed *m_pFeed;
    QListWidget *m_pOrgList = nullptr;
    QWidget *m_pOrgPanel = nullptr;
    QDateEdit *m_pDayEdit = nullptr;
    QComboBox *m_pSourceBox = nullptr;
    QLabel *m_pFolderLbl = nullptr;
    QLabel *m_pStatusLbl = nullptr;
    QPushButton *m_pFullBtn = nullptr;
    CTimelineBar *m_pTimeline = nullptr;
    QString m_strCldSavePath;
    int m_nLocOrCld = 1;
    int m_nOrgId = -1;
    bool m_bFullWin = false;
    bool m_bHostFullWin = false;
    bool m_bHidden = false;
};
