/*
 * Drives the forced-update window of the client. setVerInfo resets the progress fields and stores
 * the version map, type, application id and force flag. setTskStat then switches the stacked
 * widget between the downloading page and the error page and fills in progress, size and speed.
 * The redownload button resets the display and emits sigRedown with exactly what setVerInfo
 * stored, and getVerInfo hands the same values back. m_strSize and m_strSizeUnit are taken from
 * the newest version, and the size line is computed from them.
 */
#include "MainForceUpWnd.h"

#include "CGlobalParam.h"
#include "ElidedText.h"
#include "FieldFit.h"
#include "PopupShadow.h"
#include "VelornLog.h"

#include <QPainter>
#include <QStyleOption>

MainForceUpWnd::MainForceUpWnd(QWidget *parent)
    : QWidget(parent)
{
    Q_INIT_RESOURCE(Update);
    ui.setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    ApplyPopupShadow(ui.frame);
    // Room for the form's own sample speed; a wider one is cut, whole as the tool tip.
    WidenToFit(ui.dwnSpdLbl, {QStringLiteral("904Kb/s")}, false);

    connect(ui.closeBtn, &QPushButton::clicked, this, &MainForceUpWnd::OnCloseBtnClicked);
    connect(ui.redwnBtn, &QPushButton::clicked, this, &MainForceUpWnd::OnRedownBtnClicked);
}

MainForceUpWnd::~MainForceUpWnd() = default;

void MainForceUpWnd::resetProgress()
{
    SetElidedText(ui.dwnSpdLbl, QStringLiteral("%1Kb/s").arg(0));
    ui.dwnSzLbl->setText(QStringLiteral("%1/%2").arg(0).arg(0));
    ui.progressBar->setValue(0);
}

void MainForceUpWnd::setVerInfo(QMap<int, versionInfo> mapVerAndInfo, int nVerType, int nAppId, int nForceUp)
{
    // Cleared before the new values are stored, so the numbers from an earlier download never show
    // next to the new version.
    resetProgress();
    m_mapVerAndInfo = mapVerAndInfo;
    m_nVerType = nVerType;
    m_nAppId = nAppId;
    m_nForceUp = nForceUp;
    if (m_mapVerAndInfo.isEmpty())
        return;
    // QMap::last() is the entry with the largest key, so the title and the size come from the
    // highest version number in the map.
    const versionInfo &newest = m_mapVerAndInfo.last();
    ui.verTtLbl->setText(newest.ver);
    m_strSize = CGlobalParam::getSizeStr(newest.fileSize);
    if (!m_strSize.isEmpty())
        m_strSizeUnit = m_strSize.right(2);
}

void MainForceUpWnd::getVerInfo(QMap<int, versionInfo> &mapVerAndInfo, int &nVerType, int &nAppId) const
{
    mapVerAndInfo = m_mapVerAndInfo;
    nVerType = m_nVerType;
    nAppId = m_nAppId;
}

void MainForceUpWnd::setTskStat(taskState tTskStat, int nAppId)
{
    Q_UNUSED(nAppId)
    const int nProcState = tTskStat.nProcState;
    const int nDownProg = tTskStat.nDownProg;
    const int nDownSped = tTskStat.nDownSped;
    // Any nonzero process state is a failure and shows the error page. Only an installation
    // failure gets its own text and button label; disk-full and every other code share the
    // redownload label.
    if (nProcState != 0) {
        ui.stateStkWgt->setCurrentWidget(ui.dwnErrPage);
        // What failed: the download was whole when its installation failed,
        // and the link tries that again rather than fetching it anew.
        if (nProcState == kTaskFailInstall) {
            ui.appUpNtLbl->setText(tr("安装失败，原版本保持不变，"));
            ui.redwnBtn->setText(tr("重试"));
            return;
        }
        // The button is relabelled here because an earlier installation failure may have left it
        // showing the retry text.
        ui.appUpNtLbl->setText(nProcState == kTaskFailDiskFull ? tr("磁盘空间不足请清理后重试，")
                                                               : tr("下载失败请检查网络后重试，"));
        ui.redwnBtn->setText(tr("重新下载"));
        return;
    }
    ui.stateStkWgt->setCurrentWidget(ui.dwingPage);
    // With no progress yet, or a negative speed, only the page switches, and the fields keep what
    // resetProgress left.
    if (nDownProg <= 0 || nDownSped < 0)
        return;

    ui.progressBar->setValue(nDownProg);
    // The unit must come after at least one character. For example, "20.00MB" gives a position of
    // 5 and a whole of 20; progress 35 gives 7.00, shown as "7.00/20.00MB". If the unit is missing
    // (-1) or at position 0, the size label is hidden.
    const int nUnitPos = m_strSize.indexOf(m_strSizeUnit);
    if (nUnitPos > 0) {
        const float fWhole = m_strSize.left(nUnitPos).toFloat();
        const float fDone = float(nDownProg) * fWhole / 100.0f;
        ui.dwnSzLbl->setText(QStringLiteral("%1/%2").arg(QString::number(fDone, 'f', 2), m_strSize));
        ui.dwnSzLbl->show();
    } else {
        ui.dwnSzLbl->hide();
        VLOG(3, "whole sz unit error hide dwnSzLbl");
    }
    SetElidedText(ui.dwnSpdLbl, QStringLiteral("%1Kb/s").arg(nDownSped));
}

void MainForceUpWnd::OnRedownBtnClicked()
{
    resetProgress();
    ui.stateStkWgt->setCurrentWidget(ui.dwingPage);
    // Re-emits the stored values unchanged, including the force flag, so the receiver restarts the
    // same download.
    emit sigRedown(m_mapVerAndInfo, m_nVerType, m_nAppId, m_nForceUp);
}

void MainForceUpWnd::OnCloseBtnClicked()
{
    hide();
    // The window is hidden before the signal goes out, so it is already gone by the time the
    // program ends.
    emit sigForceUpExit(m_nAppId);
}

void MainForceUpWnd::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
    QStyleOption opt;
    opt.initFrom(this);
    QPainter painter(this);
    // A QWidget subclass has to draw the style's widget primitive itself for a style-sheet
    // background to appear; a translucent window would otherwise show nothing behind the frame.
    style()->drawPrimitive(QStyle::PE_Widget, &opt, &painter, this);
}
