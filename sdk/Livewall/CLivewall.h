#pragma once
// Live-view module: a grid of the enterprise's cameras with a tour that steps
// through them. Built by Monitor as a page with the session's parameter string,
// or shown on its own by the helper program Livewall.exe.
#include <QString>
#include <QWidget>

class CCloudFeed;
class CLiveTile;
class CModuleParams;
class QGridLayout;
class QLabel;
class QPushButton;
class QTimer;

class CLivewall : public QWidget
{
    Q_OBJECT
public:
    explicit CLivewall(QString strParam, QWidget *parent = nullptr);
    ~CLivewall() override;

    void getm_nIfHasAdmRgt(int nIfHasAdmRgt);
    void SetPlayWndVolumeOpen(bool bOpen);
    void ChangeOpenToken();
    void setFullWinFlagInitFun();
    void showTurningTipWnd();
    void OnEscBtnPressed();
    void WndMoveFunc();
    void SavePlayingDev();
    void saveLstRdTrPlanId();
    // Empty texts leave that token as it is.
    void updateToken(QString strToken, QString strRefreshToken, QString strAccessToken,
                     QString strTrustAccessToken);
    // May be called from any thread; the tour ends on the page's own thread.
    void StopTurningFunc();

    // State as the page shows it (for the host's tests and the helper).
    bool isTurning() const;
    bool isFullWin() const { return m_bFullWin; }
    // What the host last confirmed of the page's full-screen state.
    bool isHostFullWin() const { return m_bHostFullWin; }
    bool isVolumeOpen() const { return m_bVolumeOpen; }
    int tileCount() const;
    int deviceCount() const;
    QString parameterText() const;

public slots:
    void slot_FullWinDisposeSignal();
    void startTurning();
    void stopTurning();

signals:
    void changeNameSignal(int nOrgId, bool bFlag);
    void sig_FullScreen(bool bFullScreen, int nModIdx);
    void sig_TurningState(bool bTurning);
    void sig_UpdateToken(QString strToken, QString strRefreshToken, QString strAccessToken,
                         QString strTrustAccessToken);
    void sigRemoetLogin(QString strMsg);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void buildUi();
    void fillGrid();
    void setFullWin(bool on);
    void showVolume(bool bOpen);
    void nextTourTile();

    CModuleParams *m_pParams;
    CCloudFeed *m_pFeed;
    QGridLayout *m_pGrid = nullptr;
    QLabel *m_pStatusLbl = nullptr;
    QLabel *m_pVolumeLbl = nullptr;
    QLabel *m_pTipLbl = nullptr;
    QPushButton *m_pTourBtn = nullptr;
    QPushButton *m_pFullBtn = nullptr;
    QTimer *m_pTourTimer = nullptr;
    QTimer *m_pClockTimer = nullptr;  // runs while the page is shown
    QList<CLiveTile *> m_tiles;
    int m_nTourIdx = -1;
    int m_nIfHasAdmRgt = 0;
    bool m_bFullWin = false;
    bool m_bHostFullWin = false;
    bool m_bVolumeOpen = true;
};
