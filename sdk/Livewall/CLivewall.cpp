#include "CLivewall.h"
#include "CLiveTile.h"

#include "CCloudFeed.h"
#include "CModuleCallLog.h"
#include "CModuleParams.h"
#include "Scribo.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QtMath>

#define LW_LOG(level, fmt, ...) SCRIBO_LOG(level, "Livewall", fmt, ##__VA_ARGS__)

namespace {
const char kClass[] = "CLivewall";
const int kModIdx = 1;        // live view's index in Monitor's page numbering
const int kTourStepMs = 5000; // how long the tour stays on one camera
}

CLivewall::CLivewall(QString strParam, QWidget *parent)
    : QWidget(parent)
    , m_pParams(new CModuleParams(strParam))
    , m_pFeed(new CCloudFeed("Livewall", *m_pParams, this))
{
    CModuleCallLog::record(kClass, kClass, {m_pParams->masked()});
    LW_LOG(3, "live view built, %d parameters", static_cast<int>(m_pParams->pairs().size()));
    setObjectName(QStringLiteral("Livewall"));
    buildUi();

    connect(m_pFeed, &CCloudFeed::alarmsChanged, this, &CLivewall::fillGrid);
    connect(m_pFeed, &CCloudFeed::fetchFailed, this, [this](const QString &reason) {
        m_pStatusLbl->setText(QStringLiteral("设备列表获取失败：") + reason);
    });
    connect(m_pFeed, &CCloudFeed::anotherLogin, this, &CLivewall::sigRemoetLogin);
    fillGrid();
    // Asked once the page is built and its host has gone on (Monitor reports
    // its window first): the request starts up the network stack.
    QTimer::singleShot(0, m_pFeed, &CCloudFeed::fetchAlarms);
}

CLivewall::~CLivewall()
{
    CModuleCallLog::record(kClass, "~CLivewall");
    delete m_pParams;
}

void CLivewall::buildUi()
{
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#Livewall{background:#ffffff;}"));
    auto *top = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("实时预览"), this);
    title->setObjectName(QStringLiteral("titleLbl"));
    title->setStyleSheet(QStringLiteral("font-size:16px;color:#4f5466;"));
    m_pStatusLbl = new QLabel(QStringLiteral("正在获取设备…"), this);
    // The service's error texts are shown as text, never as markup.
    m_pStatusLbl->setTextFormat(Qt::PlainText);
    m_pStatusLbl->setObjectName(QStringLiteral("statusLbl"));
    m_pVolumeLbl = new QLabel(this);
    m_pVolumeLbl->setObjectName(QStringLiteral("volumeLbl"));
    m_pTipLbl = new QLabel(QStringLiteral("当前正在轮巡中"), this);
    m_pTipLbl->setObjectName(QStringLiteral("turningTipLbl"));
    m_pTipLbl->setStyleSheet(QStringLiteral("color:#2f8cff;"));
    m_pTipLbl->hide();
    m_pTourBtn = new QPushButton(QStringLiteral("开始轮巡"), this);
    m_pTourBtn->setObjectName(QStringLiteral("tourBtn"));
    m_pFullBtn = new QPushButton(QStringLiteral("全屏"), this);
    m_pFullBtn->setObjectName(QStringLiteral("fullBtn"));
    top->addWidget(title);
    top->addSpacing(16);
    top->addWidget(m_pStatusLbl, 1);
    top->addWidget(m_pTipLbl);
    top->addWidget(m_pVolumeLbl);
    top->addWidget(m_pTourBtn);
    top->addWidget(m_pFullBtn);

    m_pGrid = new QGridLayout;
    m_pGrid->setSpacing(2);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    outer->addLayout(top);
    outer->addLayout(m_pGrid, 1);
    showVolume(true);

    m_pTourTimer = new QTimer(this);
    m_pTourTimer->setInterval(kTourStepMs);
    connect(m_pTourTimer, &QTimer::timeout, this, &CLivewall::nextTourTile);
    // The tiles' clocks tick only while the page can be seen: a hidden page
    // (a pre-started Monitor, another tab) must not wake the program.
    m_pClockTimer = new QTimer(this);
    m_pClockTimer->setInterval(1000);
    connect(m_pClockTimer, &QTimer::timeout, this, [this] {
        for (CLiveTile *t : qAsConst(m_tiles))
            t->update();
    });
    connect(m_pTourBtn, &QPushButton::clicked, this, [this] { isTurning() ? stopTurning() : startTurning(); });
    connect(m_pFullBtn, &QPushButton::clicked, this, [this] { setFullWin(!m_bFullWin); });
}

void CLivewall::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_pClockTimer->start();
}

void CLivewall::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_pClockTimer->stop();
}

void CLivewall::fillGrid()
{
    const QList<CDeviceRecord> devices = DevicesOf(m_pFeed->lastPage().items);
    // Four cells at least, up to a 3 x 3 wall.
    const int shown = qMin(devices.size(), 9);
    const int side = shown <= 4 ? 2 : 3;
    for (CLiveTile *t : qAsConst(m_tiles))
        delete t;
    m_tiles.clear();
    for (int i = 0; i < side * side; ++i) {
        auto *tile = new CLiveTile(this);
        tile->setDevice(i < shown ? devices.at(i) : CDeviceRecord());
        m_pGrid->addWidget(tile, i / side, i % side);
        m_tiles.append(tile);
    }
    if (m_pFeed->hasPage())
        m_pStatusLbl->setText(QStringLiteral("共 %1 个设备").arg(devices.size()));
    m_nTourIdx = -1;
    if (isTurning())
        nextTourTile();
}

int CLivewall::tileCount() const
{
    return m_tiles.size();
}

int CLivewall::deviceCount() const
{
    int n = 0;
    for (CLiveTile *t : m_tiles)
        n += t->hasDevice() ? 1 : 0;
    return n;
}

QString CLivewall::parameterText() const
{
    return m_pParams->raw();
}

bool CLivewall::isTurning() const
{
    return m_pTourTimer->isActive();
}

void CLivewall::startTurning()
{
    if (isTurning())
        return;
    m_pTourTimer->start();
    m_pTourBtn->setText(QStringLiteral("停止轮巡"));
    nextTourTile();
    LW_LOG(3, "tour started");
    emit sig_TurningState(true);
}

void CLivewall::stopTurning()
{
    if (!isTurning())
        return;
    m_pTourTimer->stop();
    for (CLiveTile *t : qAsConst(m_tiles))
        t->setActive(false);
    m_pTourBtn->setText(QStringLiteral("开始轮巡"));
    m_pTipLbl->hide();
    LW_LOG(3, "tour stopped");
    emit sig_TurningState(false);
}

void CLivewall::nextTourTile()
{
    int count = 0;
    for (CLiveTile *t : qAsConst(m_tiles))
        count += t->hasDevice() ? 1 : 0;
    if (count == 0)
        return;
    m_nTourIdx = (m_nTourIdx + 1) % count;
    int seen = 0;
    for (CLiveTile *t : qAsConst(m_tiles)) {
        const bool here = t->hasDevice() && seen++ == m_nTourIdx;
        t->setActive(here);
    }
}

void CLivewall::setFullWin(bool on)
{
    if (m_bFullWin == on)
        return;
    m_bFullWin = on;
    m_pFullBtn->setText(on ? QStringLiteral("退出全屏") : QStringLiteral("全屏"));
    emit sig_FullScreen(on, kModIdx);
}

void CLivewall::getm_nIfHasAdmRgt(int nIfHasAdmRgt)
{
    CModuleCallLog::record(kClass, "getm_nIfHasAdmRgt", {CModuleCallLog::arg(nIfHasAdmRgt)});
    m_nIfHasAdmRgt = nIfHasAdmRgt;
}

void CLivewall::SetPlayWndVolumeOpen(bool bOpen)
{
    CModuleCallLog::record(kClass, "SetPlayWndVolumeOpen", {CModuleCallLog::arg(bOpen)});
    showVolume(bOpen);
}

void CLivewall::showVolume(bool bOpen)
{
    m_bVolumeOpen = bOpen;
    m_pVolumeLbl->setText(bOpen ? QStringLiteral("声音：开") : QStringLiteral("声音：关"));
}

void CLivewall::ChangeOpenToken()
{
    CModuleCallLog::record(kClass, "ChangeOpenToken");
    m_pFeed->fetchAlarms();
}

void CLivewall::setFullWinFlagInitFun()
{
    CModuleCallLog::record(kClass, "setFullWinFlagInitFun");
    m_bFullWin = false;
    m_bHostFullWin = false;
    m_pFullBtn->setText(QStringLiteral("全屏"));
}

void CLivewall::showTurningTipWnd()
{
    CModuleCallLog::record(kClass, "showTurningTipWnd");
    if (!isTurning())
        return;
    m_pTipLbl->show();
    QTimer::singleShot(3000, m_pTipLbl, &QWidget::hide);
}

void CLivewall::OnEscBtnPressed()
{
    CModuleCallLog::record(kClass, "OnEscBtnPressed");
    setFullWin(false);
}

void CLivewall::WndMoveFunc()
{
    // Nothing of this page floats outside the host window, so a move needs no work.
    CModuleCallLog::record(kClass, "WndMoveFunc");
}

void CLivewall::SavePlayingDev()
{
    // The wall reopens whatever the cloud lists, so there is nothing of its own to keep.
    CModuleCallLog::record(kClass, "SavePlayingDev");
    LW_LOG(3, "%d cameras on the wall at close", deviceCount());
}

void CLivewall::saveLstRdTrPlanId()
{
    // The tour has one plan (every camera in turn); no plan id to keep.
    CModuleCallLog::record(kClass, "saveLstRdTrPlanId");
}

void CLivewall::updateToken(QString strToken, QString strRefreshToken, QString strAccessToken,
                            QString strTrustAccessToken)
{
    CModuleCallLog::record(kClass, "updateToken",
                           {CModuleCallLog::secret(strToken), CModuleCallLog::secret(strRefreshToken),
                            CModuleCallLog::secret(strAccessToken), CModuleCallLog::secret(strTrustAccessToken)});
    m_pFeed->setTokens(strToken, strRefreshToken, strAccessToken, strTrustAccessToken);
}

void CLivewall::StopTurningFunc()
{
    CModuleCallLog::record(kClass, "StopTurningFunc");
    QMetaObject::invokeMethod(this, &CLivewall::stopTurning, Qt::QueuedConnection);
}

// The host tells the page that its window now follows the page's last
// full-screen request (the main program answers every full-screen report with
// this). It only brings the page's state in line: answering with another
// report would make the two programs echo each other without end.
void CLivewall::slot_FullWinDisposeSignal()
{
    CModuleCallLog::record(kClass, "slot_FullWinDisposeSignal");
    m_bHostFullWin = m_bFullWin;
}
