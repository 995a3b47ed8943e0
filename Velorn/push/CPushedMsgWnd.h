#pragma once
// The alarm pop-up in the bottom-right corner of the screen: the alarm's
// picture, type, time and device. A click asks the main window to open the
// alarm; the close button dismisses it. Encrypted pictures are fetched and
// decrypted by a worker in a thread of its own.

#include <QDialog>
#include <QPixmap>
#include <QString>
#include <QThread>

#include "PushRecords.h"
#include "ui_CPushedMsgWnd.h"

class QEvent;
class QShowEvent;
class QTimer;

// Fetches and decrypts one encrypted alarm picture at a time, on the pop-up's
// worker thread. Works only on the copies it is handed.
class CPushedPicWorker : public QObject
{
    Q_OBJECT

public:
    // What became of a picture.
    enum PicResult { PicDecrypted = 0, PicPlaceholder = 1, PicHide = 2 };

public slots:
    void decryptPicture(quint64 nSeq, AlarmInfo alarm, QString strAccessToken, QString strSecretKey);

signals:
    // pBuf (on PicDecrypted only) belongs to the streaming SDK; the receiver
    // releases it, whether it shows the picture or not.
    void UpdatePicSignal(quint64 nSeq, int nResult, void *pBuf, int nLen);
};

class CPushedMsgWnd : public QDialog
{
    Q_OBJECT

public:
    explicit CPushedMsgWnd(QWidget *parent = nullptr);
    ~CPushedMsgWnd() override;

    // Does ahead of the first alarm, hidden, what the pop-up's first showing
    // would do on that alarm's way: its styles and layout, its native window
    // (not mapped), and a first frame painted into its backing store off the
    // screen, which loads its fonts, glyphs, images and shadow. One step per
    // call, each short enough to run between two events; false once nothing
    // is left.
    bool PrepareStep();
    bool prepared() const { return m_nPrepared >= kPrepareSteps; }

    // Shows an alarm: texts at once, the picture when it comes.
    void SetMsgInfo(AlarmInfo msgInfo);

    // Read by tests.
    const AlarmInfo &msgInfo() const { return m_msgInfo; }
    QLabel *picLabel() const { return ui.msgPicLab; }
    bool workerBusy() const { return m_bWorkerBusy; }
    // True while an alarm is on display (not faded, closed or clicked away).
    bool showingAlarm() const { return m_nShownSeq != 0; }

signals:
    void sigMsgPressed(int id, int companyId);
    // 1: stop the hide timer, 2: start it again.
    void sigSetMsgTm(int nSttOrStp);
    void sigDecrypt(quint64 nSeq, AlarmInfo alarm, QString strAccessToken, QString strSecretKey);

public slots:
    void HideMsgSlot();
    void OnMsgPressBtnClicked();
    void OnGetAlarmPicSlot(QPixmap pixmap, QString picName);
    void OnCloseBtnClicked();
    void OnUpdatePicSlot(quint64 nSeq, int nResult, void *puf, int len);

protected:
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void setPicStyle(const char *pszImage);
    void requestPlainPicture();
    void startDecrypt();
    void dismiss();

    Ui::PushedMsgWnd ui;
    AlarmInfo m_msgInfo;
    // Every alarm shown gets a number; 0 while none is on display. Pictures
    // carry the number of their alarm, so a late one is recognised and dropped.
    quint64 m_nShowSeq = 0;
    quint64 m_nShownSeq = 0;
    QString m_strPicName;
    QTimer *m_pPicTimer = nullptr;
    QThread m_workerThread;
    CPushedPicWorker *m_pWorker = nullptr;
    bool m_bWorkerBusy = false;
    // An encrypted alarm that came while the worker was busy with an older one.
    quint64 m_nPendingSeq = 0;
    // Steps of PrepareStep done.
    static const int kPrepareSteps = 3;
    int m_nPrepared = 0;
};
