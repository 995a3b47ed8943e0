#include "CTapedeck.h"
#include "CTimelineBar.h"

#include "CCloudFeed.h"
#include "CModuleCallLog.h"
#include "CModuleParams.h"
#include "Scribo.h"

#include <QComboBox>
#include <QDateTime>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#define TD_LOG(level, fmt, ...) SCRIBO_LOG(level, "Tapedeck", fmt, ##__VA_ARGS__)

namespace {
const char kClass[] = "CTapedeck";
const int kModIdx = 2; // playback's index in Monitor's page numbering
const int kSerialRole = Qt::UserRole;
const int kChannelRole = Qt::UserRole + 1;
}

CTapedeck::CTapedeck(QString strParam, QWidget *parent, Qt::WindowFlags f)
    : QWidget(parent, f)
    , m_pParams(new CModuleParams(strParam))
    , m_pFeed(new CCloudFeed("Tapedeck", *m_pParams, this))
{
    CModuleCallLog::record(kClass, kClass, {m_pParams->masked(), CModuleCallLog::arg(static_cast<int>(f))});
    TD_LOG(3, "playback built, %d parameters", static_cast<int>(m_pParams->pairs().size()));
    setObjectName(QStringLiteral("Tapedeck"));
    const int locOrCld = m_pParams->intValue(QStringLiteral("LocOrCld"), 1);
    m_nLocOrCld = locOrCld == 2 ? 2 : 1;
    m_strCldSavePath = m_pParams->value(QStringLiteral("CldSavePath"));
    buildUi();

    connect(m_pFeed, &CCloudFeed::alarmsChanged, this, &CTapedeck::fillDevices);
    connect(m_pFeed, &CCloudFeed::fetchFailed, this, [this](const QString &reason) {
        m_pStatusLbl->setText(QStringLiteral("设备列表获取失败：") + reason);
    });
    connect(m_pFeed, &CCloudFeed::anotherLogin, this, &CTapedeck::sigRemoetLogin);
    m_pFeed->fetchAlarms();
}

CTapedeck::~CTapedeck()
{
    CModuleCallLog::record(kClass, "~CTapedeck");
    delete m_pParams;
}

void CTapedeck::buildUi()
{
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#Tapedeck{background:#ffffff;}"));
    m_pOrgPanel = new QWidget(this);
    m_pOrgPanel->setObjectName(QStringLiteral("orgPanel"));
    m_pOrgPanel->setFixedWidth(240);
    auto *orgLay = new QVBoxLayout(m_pOrgPanel);
    orgLay->setContentsMargins(0, 0, 0, 0);
    orgLay->addWidget(new QLabel(QStringLiteral("设备"), m_pOrgPanel));
    m_pOrgList = new QListWidget(m_pOrgPanel);
    m_pOrgList->setObjectName(QStringLiteral("orgList"));
    orgLay->addWidget(m_pOrgList, 1);

    auto *title = new QLabel(QStringLiteral("录像回放"), this);
    title->setStyleSheet(QStringLiteral("font-size:16px;color:#4f5466;"));
    m_pDayEdit = new QDateEdit(QDate::currentDate(), this);
    m_pDayEdit->setObjectName(QStringLiteral("dayEdit"));
    m_pDayEdit->setCalendarPopup(true);
    m_pDayEdit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    m_pSourceBox = new QComboBox(this);
    m_pSourceBox->setObjectName(QStringLiteral("sourceBox"));
    m_pSourceBox->addItem(QStringLiteral("设备本地录像"), 1);
    m_pSourceBox->addItem(QStringLiteral("云录像"), 2);
    // Monitor's page area gives every widget in it "border:none"; a combo box
    // drawn by such a style sheet keeps less room for its text than its size
    // hint asks for, and "设备本地录像" lost its last character. A padding of
    // its own makes the box as wide as its text needs.
    m_pSourceBox->setStyleSheet(QStringLiteral("QComboBox#sourceBox{padding:0px 4px;}"));
    m_pFullBtn = new QPushButton(QStringLiteral("全屏"), this);
    m_pFullBtn->setObjectName(QStringLiteral("fullBtn"));
    auto *top = new QHBoxLayout;
    top->addWidget(title);
    top->addStretch(1);
    top->addWidget(m_pDayEdit);
    top->addWidget(m_pSourceBox);
    top->addWidget(m_pFullBtn);

    auto *video = new QLabel(QStringLiteral("回放画面需要流媒体 SDK 的视频功能，本版本不含"), this);
    video->setObjectName(QStringLiteral("videoArea"));
    video->setAlignment(Qt::AlignCenter);
    video->setMinimumHeight(200);
    video->setStyleSheet(QStringLiteral("background:#1e1f26;color:#b8bccc;"));
    m_pTimeline = new CTimelineBar(this);
    m_pTimeline->setObjectName(QStringLiteral("timeline"));
    m_pStatusLbl = new QLabel(QStringLiteral("正在获取设备…"), this);
    // The service's error texts are shown as text, never as markup.
    m_pStatusLbl->setTextFormat(Qt::PlainText);
    m_pStatusLbl->setObjectName(QStringLiteral("statusLbl"));
    m_pFolderLbl = new QLabel(this);
    // A folder's name is shown as text, never as markup.
    m_pFolderLbl->setTextFormat(Qt::PlainText);
    m_pFolderLbl->setObjectName(QStringLiteral("folderLbl"));
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(m_pStatusLbl, 1);
    bottom->addWidget(m_pFolderLbl);

    auto *right = new QVBoxLayout;
    right->addLayout(top);
    right->addWidget(video, 1);
    right->addWidget(m_pTimeline);
    right->addLayout(bottom);
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    outer->addWidget(m_pOrgPanel);
    outer->addLayout(right, 1);

    showSource(m_nLocOrCld);
    m_pFolderLbl->setText(QStringLiteral("云录像下载至：") + m_strCldSavePath);
    connect(m_pOrgList, &QListWidget::currentRowChanged, this, &CTapedeck::onDeviceChosen);
    connect(m_pDayEdit, &QDateEdit::dateChanged, this, [this](const QDate &d) {
        m_pTimeline->setDay(d);
        showDeviceMarks();
    });
    connect(m_pFullBtn, &QPushButton::clicked, this, [this] { setFullWin(!m_bFullWin); });
}

void CTapedeck::fillDevices()
{
    const QList<CDeviceRecord> devices = DevicesOf(m_pFeed->lastPage().items);
    m_pOrgList->clear();
    for (const CDeviceRecord &d : devices) {
        auto *item = new QListWidgetItem(d.channelNo >= 0 ? QStringLiteral("%1  通道%2").arg(d.name).arg(d.channelNo)
                                                          : d.name,
                                         m_pOrgList);
        item->setData(kSerialRole, d.serial);
        item->setData(kChannelRole, d.channelNo);
    }
    m_pStatusLbl->setText(QStringLiteral("共 %1 个设备").arg(devices.size()));
    if (!devices.isEmpty())
        m_pOrgList->setCurrentRow(0);
}

void CTapedeck::showDeviceMarks()
{
    QListWidgetItem *item = m_pOrgList->currentItem();
    QList<qint64> marks;
    if (item) {
        const QString serial = item->data(kSerialRole).toString();
        const int channel = item->data(kChannelRole).toInt();
        for (const CAlarmRecord &a : m_pFeed->lastPage().items) {
            if (a.deviceSerial == serial && a.channelNo == channel)
                marks.append(a.alarmTimeMs);
        }
    }
    m_pTimeline->setMarks(marks);
}

void CTapedeck::onDeviceChosen()
{
    // Open the day of the camera's latest alarm: that is where there is something to look at.
    showDeviceMarks();
    QListWidgetItem *item = m_pOrgList->currentItem();
    if (!item)
        return;
    qint64 latest = 0;
    for (const CAlarmRecord &a : m_pFeed->lastPage().items) {
        if (a.deviceSerial == item->data(kSerialRole).toString() && a.channelNo == item->data(kChannelRole).toInt())
            latest = qMax(latest, a.alarmTimeMs);
    }
    if (latest > 0)
        m_pDayEdit->setDate(QDateTime::fromMSecsSinceEpoch(latest).date());
}

int CTapedeck::marksShown() const
{
    return m_pTimeline->marksOnDay();
}

int CTapedeck::deviceCount() const
{
    return m_pOrgList->count();
}

int CTapedeck::sourceShown() const
{
    return m_pSourceBox->currentData().toInt();
}

QString CTapedeck::parameterText() const
{
    return m_pParams->raw();
}

void CTapedeck::showSource(int nLocOrCld)
{
    m_pSourceBox->setCurrentIndex(nLocOrCld == 2 ? 1 : 0);
}

void CTapedeck::setFullWin(bool on)
{
    if (m_bFullWin == on)
        return;
    m_bFullWin = on;
    m_pOrgPanel->setVisible(!on);
    m_pFullBtn->setText(on ? QStringLiteral("退出全屏") : QStringLiteral("全屏"));
    emit sig_FullScreen(on, kModIdx);
}

// The host calls this (only ever with false) on every press in its window and
// every page switch, to close what floats above its pages, and never asks
// for it back. Nothing of this page floats: the device list is part of the
// page, and hiding it here would leave no way to pick a device.
void CTapedeck::SetOrgWndVisible(bool bVisible)
{
    CModuleCallLog::record(kClass, "SetOrgWndVisible", {CModuleCallLog::arg(bVisible)});
}

void CTapedeck::ChangeHideModule(int nType)
{
    CModuleCallLog::record(kClass, "ChangeHideModule", {CModuleCallLog::arg(nType)});
    m_bHidden = true;
}

void CTapedeck::ChangeShowModule(int nType)
{
    CModuleCallLog::record(kClass, "ChangeShowModule", {CModuleCallLog::arg(nType)});
    m_bHidden = false;
}

void CTapedeck::cldChgToSetBack()
{
    // The settings page may have changed which recordings come first: the
    // page goes back to the setting's choice.
    CModuleCallLog::record(kClass, "cldChgToSetBack");
    showSource(m_nLocOrCld);
}

void CTapedeck::setFullWinFlagInitFun()
{
    CModuleCallLog::record(kClass, "setFullWinFlagInitFun");
    m_bFullWin = false;
    m_bHostFullWin = false;
    m_pFullBtn->setText(QStringLiteral("全屏"));
}

void CTapedeck::WndMoveFunc()
{
    // Nothing of this page floats outside the host window, so a move needs no work.
    CModuleCallLog::record(kClass, "WndMoveFunc");
}

void CTapedeck::saveDwnUnsucCld()
{
    // Cloud downloads need the streaming SDK's video functions; none can be pending.
    CModuleCallLog::record(kClass, "saveDwnUnsucCld");
}

void CTapedeck::setCldSvPath(QString strPath)
{
    CModuleCallLog::record(kClass, "setCldSvPath", {strPath});
    m_strCldSavePath = strPath;
    m_pFolderLbl->setText(QStringLiteral("云录像下载至：") + strPath);
}

void CTapedeck::setLocOrCld(int nLocOrCld)
{
    CModuleCallLog::record(kClass, "setLocOrCld", {CModuleCallLog::arg(nLocOrCld)});
    m_nLocOrCld = nLocOrCld == 2 ? 2 : 1;
    showSource(m_nLocOrCld);
}

void CTapedeck::updateToken(QString strToken, QString strRefreshToken, QString strAccessToken,
                            QString strTrustAccessToken)
{
    CModuleCallLog::record(kClass, "updateToken",
                           {CModuleCallLog::secret(strToken), CModuleCallLog::secret(strRefreshToken),
                            CModuleCallLog::secret(strAccessToken), CModuleCallLog::secret(strTrustAccessToken)});
    m_pFeed->setTokens(strToken, strRefreshToken, strAccessToken, strTrustAccessToken);
}

void CTapedeck::slot_escKeyPressed()
{
    CModuleCallLog::record(kClass, "slot_escKeyPressed");
    setFullWin(false);
}

void CTapedeck::slot_acceptRealClientUpdateSignal(int nOrgId)
{
    // The live view's organisation changed; playback follows it.
    CModuleCallLog::record(kClass, "slot_acceptRealClientUpdateSignal", {CModuleCallLog::arg(nOrgId)});
    m_nOrgId = nOrgId;
}

// The host tells the page that its window now follows the page's last
// full-screen request (the main program answers every full-screen report with
// this). It only brings the page's state in line: answering with another
// report would make the two programs echo each other without end.
void CTapedeck::slot_FullWinDisposeSignal()
{
    CModuleCallLog::record(kClass, "slot_FullWinDisposeSignal");
    m_bHostFullWin = m_bFullWin;
}
