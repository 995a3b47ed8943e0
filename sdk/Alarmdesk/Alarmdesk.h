#pragma once
// Alarm-message module: the newest alarms of the signed-in user from the
// cloud's alarm list, with the details of the chosen one. Built by Monitor as a
// page with the session's parameter string (PushedMsgId picks the message to
// open), or shown on its own by the helper program Alarmdesk.exe.
#include <QString>
#include <QWidget>

class CCloudFeed;
class CModuleParams;
class QLabel;
class QPushButton;
class QTableWidget;

class Alarmdesk : public QWidget
{
    Q_OBJECT
public:
    explicit Alarmdesk(QString strParam, QWidget *parent = nullptr);
    ~Alarmdesk() override;

    void ChangeHideModule(int nType);
    // nMsgId >= 0 opens that message; -1 only shows the page again.
    void ChangeShowModule(int nMsgId);
    void SetModuleMiniFunc(bool bMini);
    void GetAlarmMsg();
    void SetBigPicShow(bool bShow);
    void WndMoveFunc();
    // Empty texts leave that token as it is.
    void updateToken(QString strToken, QString strRefreshToken, QString strAccessToken,
                     QString strTrustAccessToken);

    // State as the page shows it.
    int rowCount() const;
    int total() const { return m_nTotal; }
    int selectedMsgId() const; // -1 when none
    int pushedMsgId() const { return m_nPushedMsgId; }
    bool isFetching() const;
    // After a refused token, until the host hands over another one.
    bool isWaitingForToken() const;
    bool isModuleHidden() const { return m_bHidden; }
    bool isMini() const { return m_bMini; }
    bool isBigPicAllowed() const { return m_bBigPic; }
    QString statusText() const;
    QString parameterText() const;

signals:
    void sig_FullScreen(bool bFullScreen, int nModIdx);
    void sig_UpdateToken(QString strToken, QString strRefreshToken, QString strAccessToken,
                         QString strTrustAccessToken);
    void sigRemoetLogin(QString strMsg);
    // The list was filled from a cloud reply (for hosts and tests).
    void alarmsShown();

private:
    void buildUi();
    void fillTable();
    void openPushedMsg();
    void showDetail();
    void setFullWin(bool on);

    CModuleParams *m_pParams;
    CCloudFeed *m_pFeed;
    QTableWidget *m_pTable = nullptr;
    QLabel *m_pStatusLbl = nullptr;
    QLabel *m_pDetailLbl = nullptr;
    QWidget *m_pDetailPanel = nullptr;
    QPushButton *m_pRefreshBtn = nullptr;
    QPushButton *m_pFullBtn = nullptr;
    int m_nPushedMsgId = -1;
    int m_nTotal = 0;
    bool m_bHidden = false;
    bool m_bMini = false;
    bool m_bBigPic = true;
    bool m_bFullWin = false;
};
