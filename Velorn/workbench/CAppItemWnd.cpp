/*
 * A workbench tile for one application: name, logo, brief, marks for the client kinds it supports,
 * a state badge and a shade that wipes away clockwise while it installs. SetAppState sets the
 * state; state 3 starts a timer that raises m_nStep, and each paint of the shade label, caught in
 * eventFilter, draws the shade for that step. Clicks go through OnCheckBtnClicked, which picks
 * among the signals that connectToMainWnd joins by name to the main window's slots. The logo
 * arrives later from the CHttpClient singleton, matched by the app's name.
 */
#include "CAppItemWnd.h"

#include "CGlobalParam.h"
#include "CHttpClient.h"
#include "VelornLog.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QTimerEvent>
#include <QtMath>

namespace {
// The green badge is set again on every SetAppState; only states 4 and 6 turn it red.
const char *const kGreenBadge =
    "background: #52C41B;font: 12px \"Microsoft YaHei\";color:#ffffff;border-radius:11px;";
const char *const kRedBadge =
    "background: #FB4848;font: 12px \"Microsoft YaHei\";color:#ffffff;border-radius:11px;";
// One sector per interval: seven steps take about 10.5 seconds before the timer stops.
const int kWipeIntervalMs = 1500;
// Of 255, so the shade is roughly half opaque.
const int kShadeAlpha = 120;
}

// velorn_core is a static library: the workbench pictures are registered by
// hand, once. (Outside the unnamed namespace: the macro declares a global.)
static void initWorkbenchResources()
{
    // The lambda runs only for the first tile built, so the resources are registered once per
    // program.
    static const bool s_bDone = []() {
        Q_INIT_RESOURCE(Workbench);
        return true;
    }();
    Q_UNUSED(s_bDone)
}

CAppItemWnd::CAppItemWnd(QWidget *parent)
    : QWidget(parent, Qt::WindowFlags())
{
    initWorkbenchResources();
    ui.setupUi(this);
    setWindowFlags(Qt::FramelessWindowHint | Qt::SubWindow);
    // The white of the form's style sheet is painted by the tile itself, so
    // transparent parts of a logo show white.
    setAttribute(Qt::WA_StyledBackground);
    m_bOpened = false;
    m_nStep = 0;
    // -1 means no timer runs; stopInstallTimer and timerEvent rely on it.
    m_nTimerId = -1;

    ui.horizontalLayout_2->setAlignment(Qt::AlignLeft);
    ui.frame->setFixedSize(210, 20);
    // The click area lies under the labels; they let the mouse through so the
    // whole tile answers (the client-kind marks keep their tool tips).
    for (QWidget *pLabel : {static_cast<QWidget *>(ui.appInfo), static_cast<QWidget *>(ui.appLogo),
                            static_cast<QWidget *>(ui.frame_2), static_cast<QWidget *>(ui.newDotLab),
                            static_cast<QWidget *>(ui.shadeLab)})
        pLabel->setAttribute(Qt::WA_TransparentForMouseEvents);

    connect(ui.checkBtn, &QPushButton::clicked, this, &CAppItemWnd::OnCheckBtnClicked);
    // A tile built without a parent gets no connections to a main window.
    if (parent && parent->window())
        connectToMainWnd(parent->window());

    // State 0 hides badge, dot and shade and stops any timer.
    SetAppState(0);
    // Paint events of the shade come through eventFilter, the only place the shade is drawn.
    ui.shadeLab->installEventFilter(this);
}

CAppItemWnd::~CAppItemWnd() = default;

void CAppItemWnd::connectToMainWnd(QWidget *pMainWnd)
{
    // The window answers each signal with a slot of the same shape; a slot it
    // does not have (yet) gets no connection.
    struct Link {
        const char *signal;
        const char *slot;
    };
    // These macros put a one-character code before each signature.
    static const Link kLinks[] = {
        {SIGNAL(AppClickOpenSig(AppInfo,int)), SLOT(OnOpenAppSlot(AppInfo,int))},
        {SIGNAL(AppCheckedClickedSig(AppInfo,int)), SLOT(AppCheckedClickedSlot(AppInfo,int))},
        {SIGNAL(NotPCAppSig(int)), SLOT(ShowNotPCAppTipWnd(int))},
        {SIGNAL(sigRetryUp(AppInfo,int)), SLOT(slot_appClkRetryUp(AppInfo,int))},
    };
    const QMetaObject *meta = pMainWnd->metaObject();
    for (const Link &link : kLinks) {
        // Skipping that code gives the signature indexOfSlot expects; a slot the window lacks
        // gives -1 and no connection is tried.
        if (meta->indexOfSlot(link.slot + 1) >= 0)
            connect(this, link.signal, pMainWnd, link.slot);
    }
}

void CAppItemWnd::SetAppInfo(AppInfo appinfo)
{
    m_tAppInfo = appinfo;
    ui.appName->setText(appinfo.appName);

    const char *pszAdminLogo = nullptr;
    // Ids -1 to -3 take a bundled picture and skip the download; any other id with an empty
    // appLogo keeps the form's logo.
    if (appinfo.appId == -1)
        pszAdminLogo = ":/Skin/Velorn/icn_yingyongguanli.png";
    else if (appinfo.appId == -2)
        pszAdminLogo = ":/Skin/Velorn/icn_chengyuanguanli.png";
    else if (appinfo.appId == -3)
        pszAdminLogo = ":/Skin/Velorn/icn_qiyeshezhi.png";
    if (pszAdminLogo) {
        ui.appLogo->setStyleSheet(QStringLiteral("background:transparent;"));
        ui.appLogo->setPixmap(QPixmap(QLatin1String(pszAdminLogo)));
    } else if (!appinfo.appLogo.isEmpty()) {
        CHttpClient *pClient = CHttpClient::GetInstance();
        // Disconnecting first keeps repeated calls from joining the slot twice; every tile hears
        // every picture and GetPicContentSlot keeps only its own.
        disconnect(pClient, &CHttpClient::GetPicContentSig, this, &CAppItemWnd::GetPicContentSlot);
        connect(pClient, &CHttpClient::GetPicContentSig, this, &CAppItemWnd::GetPicContentSlot);
        pClient->HttpGetPicUrlContent(appinfo.appLogo, appinfo.appName);
    }

    if (!appinfo.appBrief.isEmpty()) {
        const QFontMetrics metrics(ui.appInfo->font());
        // The brief is cut to 380 pixels with an ellipsis.
        ui.appInfo->setText(metrics.elidedText(appinfo.appBrief, Qt::ElideRight, 380));
    }

    // An empty list shows all three marks; otherwise "4" shows the pc mark, "2" the app mark and
    // "1" the web mark: "1,4" hides only the app mark. Whole items are matched, so "14" shows
    // none.
    if (appinfo.supportClientType.isEmpty()) {
        SetSupportDevType(true, true, true);
    } else {
        const QStringList parts = appinfo.supportClientType.split(QLatin1Char(','));
        SetSupportDevType(parts.contains(QStringLiteral("4")), parts.contains(QStringLiteral("2")),
                          parts.contains(QStringLiteral("1")));
    }

    // The button is named by the app id as text, e.g. "-2".
    ui.checkBtn->setObjectName(QString::number(appinfo.appId));
}

AppInfo CAppItemWnd::GetAppInfo()
{
    return m_tAppInfo;
}

void CAppItemWnd::SetAppState(int nState)
{
    // Stored first: OnCheckBtnClicked decides by m_nState.
    m_nState = nState;
    ui.newLab->setStyleSheet(QLatin1String(kGreenBadge));
    switch (nState) {
    case 0:
        ui.newLab->hide();
        ui.newDotLab->hide();
        ui.shadeLab->hide();
        // Progress 8 hides the shade, resets the step and stops the timer.
        ShowInstallProgress(8);
        break;
    case 1:
        ui.newLab->setText(QStringLiteral("有更新"));
        ui.newLab->show();
        ui.newDotLab->show();
        ui.shadeLab->hide();
        break;
    case 2:
        ui.newLab->setText(QStringLiteral("正在下载"));
        ui.newLab->show();
        ui.newDotLab->show();
        ui.shadeLab->hide();
        break;
    case 3:
        ui.newLab->setText(QStringLiteral("正在安装"));
        ui.newLab->show();
        ui.newDotLab->hide();
        // Any earlier timer stops first, so only the one in m_nTimerId runs.
        stopInstallTimer();
        m_nStep = 0;
        ui.shadeLab->show();
        ui.shadeLab->update();
        m_nTimerId = startTimer(kWipeIntervalMs, Qt::CoarseTimer);
        break;
    case 4:
    case 6:
        // A failed installation, or (6) a failed download: the badge names
        // the step that failed, and a click tries again.
        ui.newLab->setStyleSheet(QLatin1String(kRedBadge));
        ui.newLab->setText(nState == 6 ? QStringLiteral("下载失败") : QStringLiteral("安装失败"));
        ui.newLab->show();
        ui.newDotLab->hide();
        ui.shadeLab->hide();
        stopInstallTimer();
        ShowInstallProgress(8);
        break;
    case 5:
        ui.newLab->setText(QStringLiteral("正在安装"));
        ui.newLab->show();
        ui.newDotLab->hide();
        // Like state 3 the full shade shows, but this state starts no timer.
        m_nStep = 0;
        ui.shadeLab->show();
        ui.shadeLab->update();
        break;
    default:
        break;
    }
}

void CAppItemWnd::SetOpened(bool bOpened)
{
    if (bOpened) {
        m_bOpened = true;
        return;
    }
    // Only closing restores the button's style; opening leaves it as it is.
    ui.checkBtn->setStyleSheet(QStringLiteral(
        "QPushButton{border:none;background-color: rgba(255, 0, 0, 2);}"
        "QPushButton::hover{border: 1px solid #6186FF;border-radius: 10px;}"));
    m_bOpened = false;
}

void CAppItemWnd::setNewFlag(int nNewFlag)
{
    m_nNewFlag = nNewFlag;
}

void CAppItemWnd::OnCheckBtnClicked()
{
    // The answer refreshes the rights for the next click; this click reads the
    // rights of the previous answer.
    if (m_tAppInfo.appId == 1)
        CHttpClient::GetInstance()->HttpGetMonitorPermittion();

    // Clicks during installation do nothing.
    if (m_nState == 3) {
        VLOG(3, "APP is installing");
        return;
    }
    // A hidden pc mark means the app has no pc client: that emits NotPCAppSig(-1), and an opened
    // tile emits AppCheckedClickedSig too; neither goes on to retry or open.
    if (m_bOpened || ui.pcLab->isHidden()) {
        if (ui.pcLab->isHidden())
            emit NotPCAppSig(-1);
        if (m_bOpened)
            emit AppCheckedClickedSig(m_tAppInfo, 0);
        return;
    }
    // A retry shows the installing state at once, timer included.
    if (m_nState == 4 || m_nState == 6) {
        emit sigRetryUp(m_tAppInfo, m_nNewFlag);
        SetAppState(3);
        return;
    }
    if (m_tAppInfo.appId == 1) {
        // With no rights from an earlier answer the tile is not marked opened.
        if (CGlobalParam::g_mapMonitorPermittion.isEmpty()) {
            emit NotPCAppSig(1);
        } else {
            SetOpened(true);
            emit AppClickOpenSig(m_tAppInfo, m_nState);
        }
        return;
    }
    // The administration entries open as pages and are never marked.
    if (m_tAppInfo.appId > 0)
        SetOpened(true);
    emit AppClickOpenSig(m_tAppInfo, m_nState);
}

void CAppItemWnd::GetPicContentSlot(QPixmap pixmap, QString picName)
{
    // Two tiles with the same name both take the picture; after its first match a tile hears no
    // more pictures.
    if (picName != m_tAppInfo.appName)
        return;
    disconnect(CHttpClient::GetInstance(), &CHttpClient::GetPicContentSig, this,
               &CAppItemWnd::GetPicContentSlot);
    ui.appLogo->setStyleSheet(QStringLiteral("background:transparent;"));
    ui.appLogo->setPixmap(pixmap);
}

void CAppItemWnd::SetSupportDevType(bool bPcEn, bool bAppEn, bool bWebEn)
{
    ui.pcLab->setVisible(bPcEn);
    ui.appLab->setVisible(bAppEn);
    ui.webLab->setVisible(bWebEn);
}

void CAppItemWnd::stopInstallTimer()
{
    if (m_nTimerId != -1) {
        killTimer(m_nTimerId);
        m_nTimerId = -1;
    }
}

void CAppItemWnd::ShowInstallProgress(int progress)
{
    // Step 8 means done: the shade goes away whether or not a paint runs.
    if (progress == 8) {
        ui.shadeLab->hide();
        m_nStep = 0;
        stopInstallTimer();
        return;
    }
    // Values below 0 or above 8 are ignored.
    if (progress < 0 || progress > 8)
        return;
    // Step 7 stops the timer here too, as timerEvent does.
    if (progress == 7)
        stopInstallTimer();
    // Outside a paint event of the shade nothing can be drawn on it.
    if (m_bInShadePaint)
        paintInstallShade(progress);
}

void CAppItemWnd::paintInstallShade(int nStep)
{
    // The 60 by 60 square of the tile, corners rounded by 10.
    const QRectF square(0, 0, 60, 60);
    QPainterPath rounded;
    rounded.addRoundedRect(square, 10, 10);

    QPainterPath shade;
    // Step 0 shades the whole rounded square.
    if (nStep == 0) {
        shade = rounded;
    } else {
        // Sectors of 45 degrees around the centre, numbered clockwise from 12
        // o'clock; the first nStep are clear, the rest shaded.
        const QPointF centre(30, 30);
        // Radius 100 reaches past the square's corners, about 42 from the centre, so each wedge
        // covers its part of the square.
        const QRectF far(centre.x() - 100, centre.y() - 100, 200, 200);
        QPainterPath wedges;
        for (int k = nStep + 1; k <= 8; ++k) {
            QPainterPath wedge(centre);
            // Angles run counterclockwise from 3 o'clock, so a sweep of -45 runs clockwise: with
            // nStep 3, sectors 4 to 8 stay shaded and the part from 12 o'clock to half past four
            // is clear.
            wedge.arcTo(far, 90.0 - 45.0 * (k - 1), -45.0);
            wedge.closeSubpath();
            wedges = wedges.united(wedge);
        }
        // Cut to the rounded square so the shade keeps the tile's corners.
        shade = rounded.intersected(wedges);
    }
    // A painter on the label is only valid inside its paint event, which the flag set in
    // eventFilter ensures.
    QPainter painter(ui.shadeLab);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, kShadeAlpha));
    painter.drawPath(shade);
}

bool CAppItemWnd::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui.shadeLab && event->type() == QEvent::Paint) {
        m_bInShadePaint = true;
        ShowInstallProgress(m_nStep);
        m_bInShadePaint = false;
    }
    // The base returns false, so the label still gets its own paint event.
    return QWidget::eventFilter(watched, event);
}

void CAppItemWnd::timerEvent(QTimerEvent *event)
{
    // Timers other than the wipe's are ignored.
    if (event->timerId() != m_nTimerId || m_nTimerId == -1)
        return;
    ++m_nStep;
    // The wipe ends at one shaded sector even while the tile is not painted.
    if (m_nStep >= 7)
        stopInstallTimer();
    // Schedules a paint of the shade, which eventFilter turns into drawing this step.
    ui.shadeLab->update();
}
