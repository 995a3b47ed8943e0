#include "CPushedMsgWnd.h"

#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "CTavoApi.h"
#include "VelornLog.h"
#include "LogExcerpt.h"

#include <QBackingStore>
#include <QCoreApplication>
#include <QGraphicsDropShadowEffect>
#include <QIcon>
#include <QImage>
#include <QLayout>
#include <QPixmap>
#include <QShowEvent>
#include <QTimer>
#include <QUrl>

namespace {
const char *const kDefaultCover = ":/public/include/Image/AlarmWnd/image_default_cover.png";
const char *const kEncryptedCover = ":/public/include/Image/AlarmWnd/image_encrypted.png";
const char *const kLoadingFailed = ":/public/include/Image/AlarmWnd/image_loading_failed.png";

// Validate codes of this length or shorter cannot be an enciphered code.
const int kMinValidateCodeLen = 6;
// Pop-up first, then the picture request (and the sound, in the main window).
const int kPicRequestDelayMs = 10;
// The SDK's answer for a picture the user may not see.
const int kPictureRefused = 310002;

bool isHttps(const QString &strUrl)
{
    const QUrl url(strUrl, QUrl::StrictMode);
    return url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
        && !url.host().isEmpty();
}
}

void CPushedPicWorker::decryptPicture(quint64 nSeq, AlarmInfo alarm, QString strAccessToken, QString strSecretKey)
{
    VLOG(3, "msgId:%d bEncrypt:%d", alarm.id, alarm.bEncrypt ? 1 : 0);
    // A code this short cannot have been enciphered: the picture is not
    // meant to be seen, and the pop-up goes.
    if (alarm.strValidateCode.size() <= kMinValidateCodeLen) {
        VLOG(3, "validate code too short to decipher, length %d: pop-up hidden", int(alarm.strValidateCode.size()));
        emit UpdatePicSignal(nSeq, CPushedPicWorker::PicHide, nullptr, 0);
        return;
    }
    const QByteArray key = CGlobalParam::aesDecrypt(alarm.strValidateCode, strSecretKey);
    if (key.isEmpty()) {
        VLOG(3, "validate code does not decipher, length %d", int(alarm.strValidateCode.size()));
        emit UpdatePicSignal(nSeq, CPushedPicWorker::PicPlaceholder, nullptr, 0);
        return;
    }
    if (!isHttps(alarm.picUrl)) {
        VLOG(3, "encrypted picture URL is not https, length %d", int(alarm.picUrl.size()));
        emit UpdatePicSignal(nSeq, CPushedPicWorker::PicPlaceholder, nullptr, 0);
        return;
    }

    CTavoApi *pApi = CTavoApi::GetInstance();
    char *pBuf = nullptr;
    int nLen = 0;
    const int nRet = pApi->DecryptPicture(strAccessToken.toLocal8Bit().constData(), alarm.picUrl.toUtf8().constData(),
                                          alarm.deviceSerial.toUtf8().constData(), key.constData(), &pBuf, &nLen);
    if (nRet == 0 && pBuf) {
        VLOG(3, "UpdatePicSignal");
        emit UpdatePicSignal(nSeq, CPushedPicWorker::PicDecrypted, pBuf, nLen);
        return;
    }
    if (pBuf)
        pApi->Data_Free(pBuf);
    const int nErr = pApi->GetLastErrorCode();
    VLOG(3, "decoded image error=%d,msg=%s", nErr, LogExcerpt(pApi->GetLastErrorDesc()).constData());
    emit UpdatePicSignal(nSeq, nErr == kPictureRefused ? CPushedPicWorker::PicHide : CPushedPicWorker::PicPlaceholder,
                         nullptr, 0);
}

CPushedMsgWnd::CPushedMsgWnd(QWidget *parent)
    : QDialog(parent)
{
    // velorn_core is a static library: its resources are registered by hand.
    Q_INIT_RESOURCE(PushWnd);
    ui.setupUi(this);
    // A tool window: showing any other kind of window closes the menu or list
    // the user has open (Qt closes its active pop-up), and alarms come at any
    // moment. Nor does a new alarm take the keyboard from where the user is.
    setWindowFlags(Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    setWindowModality(Qt::NonModal);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose, false);
    // The program's icon: a window manager shows a window without one with
    // its own default icon, which it may first have to load and render
    // (xfwm4 draws an SVG), while the first alarm waits for the pop-up.
    setWindowIcon(QIcon(QStringLiteral(":/Velorn.ico")));

    QGraphicsDropShadowEffect *pShadow = new QGraphicsDropShadowEffect(ui.frame);
    pShadow->setBlurRadius(10);
    pShadow->setColor(QColor(39, 42, 51, 77));
    pShadow->setOffset(0, 0);
    ui.frame->setGraphicsEffect(pShadow);

    m_pPicTimer = new QTimer(this);
    m_pPicTimer->setSingleShot(true);
    m_pPicTimer->setInterval(kPicRequestDelayMs);
    connect(m_pPicTimer, &QTimer::timeout, this, &CPushedMsgWnd::requestPlainPicture);

    qRegisterMetaType<AlarmInfo>();
    connect(ui.msgPressBtn, &QPushButton::clicked, this, &CPushedMsgWnd::OnMsgPressBtnClicked);
    connect(ui.closeBtn, &QPushButton::clicked, this, &CPushedMsgWnd::OnCloseBtnClicked);
}

CPushedMsgWnd::~CPushedMsgWnd()
{
    // The worker never outlives the window. Its last result, queued for us,
    // is taken here so that the SDK's buffer is still released.
    m_nShownSeq = 0;
    if (m_pWorker) {
        m_workerThread.quit();
        m_workerThread.wait();
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }
}

bool CPushedMsgWnd::PrepareStep()
{
    // Shown already: its first showing has done all of it.
    if (isVisible())
        m_nPrepared = kPrepareSteps;
    switch (m_nPrepared++) {
    case 0:
        // Style sheets are parsed and applied when a widget is polished.
        ensurePolished();
        if (layout())
            layout()->activate();
        return true;
    case 1:
        // A window that is never mapped: no window manager sees it yet.
        winId();
        return true;
    case 2: {
        // Painted into the window's own backing store, which gets its image
        // (shared with the X server) now; showing paints it afresh anyway.
        QBackingStore *pStore = backingStore();
        if (!pStore)
            return false;
        const QRect whole(QPoint(0, 0), size());
        pStore->resize(size());
        pStore->beginPaint(whole);
        if (QPaintDevice *pDevice = pStore->paintDevice())
            render(pDevice, QPoint(), QRegion(whole), QWidget::DrawChildren);
        pStore->endPaint();
        return false;
    }
    default:
        m_nPrepared = kPrepareSteps;
        return false;
    }
}

void CPushedMsgWnd::setPicStyle(const char *pszImage)
{
    // Setting a style sheet parses it and loads its image anew (into the
    // pixmap cache, under a new key each time): only a change is set.
    const QString strStyle = QStringLiteral("image:url(%1);").arg(QLatin1String(pszImage));
    if (ui.msgPicLab->styleSheet() != strStyle)
        ui.msgPicLab->setStyleSheet(strStyle);
}

void CPushedMsgWnd::SetMsgInfo(AlarmInfo msgInfo)
{
    ui.msgPicLab->clear();
    m_msgInfo = msgInfo;
    m_nShownSeq = ++m_nShowSeq;

    ui.timeLab->setText(m_msgInfo.alarmTime);
    ui.devNameLab->setText(m_msgInfo.deviceName);
    ui.AlarmTypeLab->setText(m_msgInfo.alarmType);
    VLOG(3, "msgId:%d bEncrypt:%d", m_msgInfo.id, m_msgInfo.bEncrypt ? 1 : 0);

    CHttpClient *pClient = CHttpClient::GetInstance();
    m_strPicName.clear();
    if (m_msgInfo.bEncrypt) {
        disconnect(pClient, &CHttpClient::GetPicContentSig, this, &CPushedMsgWnd::OnGetAlarmPicSlot);
        setPicStyle(kEncryptedCover);
        if (m_msgInfo.strValidateCode.isEmpty()) {
            VLOG(3, "msgInfo.strValidateCode.isEmpty()");
            return;
        }
        startDecrypt();
        return;
    }

    // A plain alarm starts from the plain cover, not from whatever the alarm
    // before it left.
    setPicStyle(kDefaultCover);
    disconnect(pClient, &CHttpClient::GetPicContentSig, this, &CPushedMsgWnd::OnGetAlarmPicSlot);
    connect(pClient, &CHttpClient::GetPicContentSig, this, &CPushedMsgWnd::OnGetAlarmPicSlot);
    if (m_msgInfo.picUrl.isEmpty())
        return;
    if (!isHttps(m_msgInfo.picUrl)) {
        VLOG(3, "alarm picture URL is not https, length %d: no picture", int(m_msgInfo.picUrl.size()));
        return;
    }
    // The time names the picture as the alarm's; the number keeps two alarms
    // of the same second apart.
    m_strPicName = m_msgInfo.alarmTime + QLatin1Char('#') + QString::number(m_nShownSeq);
    // Asked for a moment later, once the pop-up is on screen: of a burst of
    // alarms only the one on display by then fetches its picture.
    if (!m_pPicTimer->isActive())
        m_pPicTimer->start();
}

void CPushedMsgWnd::requestPlainPicture()
{
    if (m_nShownSeq == 0 || m_msgInfo.bEncrypt || m_strPicName.isEmpty())
        return;
    CHttpClient::GetInstance()->HttpGetPicUrlContent(m_msgInfo.picUrl, m_strPicName);
}

void CPushedMsgWnd::startDecrypt()
{
    if (!m_pWorker) {
        m_pWorker = new CPushedPicWorker;
        m_pWorker->moveToThread(&m_workerThread);
        connect(&m_workerThread, &QThread::finished, m_pWorker, &QObject::deleteLater);
        connect(this, &CPushedMsgWnd::sigDecrypt, m_pWorker, &CPushedPicWorker::decryptPicture);
        connect(m_pWorker, &CPushedPicWorker::UpdatePicSignal, this, &CPushedMsgWnd::OnUpdatePicSlot);
        m_workerThread.start(QThread::InheritPriority);
    }
    if (m_bWorkerBusy) {
        // Decrypted once the older picture is done, if still on display then.
        m_nPendingSeq = m_nShownSeq;
        return;
    }
    m_bWorkerBusy = true;
    m_nPendingSeq = 0;
    const TokenInfo &token = CGlobalParam::g_TokenInfo;
    emit sigDecrypt(m_nShownSeq, m_msgInfo, token.strAccessToken, token.strSecretKey);
}

void CPushedMsgWnd::OnUpdatePicSlot(quint64 nSeq, int nResult, void *puf, int len)
{
    m_bWorkerBusy = false;
    if (nSeq != m_nShownSeq || nSeq == 0) {
        VLOG(3, "picture of an alarm no longer shown dropped");
    } else if (nResult == CPushedPicWorker::PicDecrypted) {
        QImage image;
        const bool bOk = puf && len > 0 && image.loadFromData(static_cast<const uchar *>(puf), len);
        VLOG(3, "flag:%d", bOk ? 1 : 0);
        if (bOk) {
            ui.msgPicLab->setStyleSheet(QString());
            ui.msgPicLab->setPixmap(QPixmap::fromImage(image));
        } else {
            setPicStyle(kLoadingFailed);
        }
    } else if (nResult == CPushedPicWorker::PicHide) {
        m_nShownSeq = 0;
        hide();
    }
    if (puf)
        CTavoApi::GetInstance()->Data_Free(puf);

    if (m_nPendingSeq != 0 && m_nPendingSeq == m_nShownSeq)
        startDecrypt();
    else
        m_nPendingSeq = 0;
}

void CPushedMsgWnd::OnGetAlarmPicSlot(QPixmap pixmap, QString picName)
{
    // Other receivers share this signal; only our own picture counts.
    if (m_nShownSeq == 0 || picName != m_strPicName || m_msgInfo.bEncrypt)
        return;
    VLOG(3, "picName:%s", LogExcerpt(picName).constData());
    disconnect(CHttpClient::GetInstance(), &CHttpClient::GetPicContentSig, this, &CPushedMsgWnd::OnGetAlarmPicSlot);
    if (pixmap.isNull()) {
        setPicStyle(kLoadingFailed);
        return;
    }
    ui.msgPicLab->setStyleSheet(QString());
    ui.msgPicLab->setPixmap(pixmap);
}

void CPushedMsgWnd::HideMsgSlot()
{
    // A faded pop-up leaves the screen: at opacity 0 it would still take clicks.
    m_nShownSeq = 0;
    setWindowOpacity(0);
    hide();
}

void CPushedMsgWnd::dismiss()
{
    m_nShownSeq = 0;
    emit sigSetMsgTm(1);
    VLOG(3, "setWindowOpacity(0)");
    setWindowOpacity(0);
    hide();
}

void CPushedMsgWnd::OnCloseBtnClicked()
{
    dismiss();
}

void CPushedMsgWnd::OnMsgPressBtnClicked()
{
    const int nId = m_msgInfo.id;
    const int nCompanyId = m_msgInfo.companyId;
    dismiss();
    emit sigMsgPressed(nId, nCompanyId);
}

void CPushedMsgWnd::enterEvent(QEvent *event)
{
    emit sigSetMsgTm(1);
    QDialog::enterEvent(event);
}

void CPushedMsgWnd::leaveEvent(QEvent *event)
{
    emit sigSetMsgTm(2);
    QDialog::leaveEvent(event);
}

void CPushedMsgWnd::showEvent(QShowEvent *event)
{
    // The main window places the pop-up; the dialog's own centring is skipped.
    QWidget::showEvent(event);
}
