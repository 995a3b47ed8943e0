/*
 * Implements the about dialog as a stacked widget of four status pages, plus an update link shown
 * only on the newer-version page. The main window pushes the state, the version and the offer in
 * through the setters. The update link hides the dialog and hands the stored offer back through
 * sigAbtClkRgtUp. Retry switches to the getting page and asks CHttpClient for the version again.
 */
#include "CCurVerWnd.h"

#include "CHttpClient.h"
#include "VelornLog.h"

#include <QPainter>
#include <QStyleOption>

CCurVerWnd::CCurVerWnd(QWidget *parent)
    : QDialog(parent)
{
    Q_INIT_RESOURCE(Update);
    ui.setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);

    connect(ui.closebtn, &QPushButton::clicked, this, &CCurVerWnd::OnCloseBtnClicked);
    connect(ui.newVerBtn, &QPushButton::clicked, this, &CCurVerWnd::OnNewVerBtnClicked);
    connect(ui.retryVerBtn, &QPushButton::clicked, this, &CCurVerWnd::OnRetryVerBtnClicked);
    ShowNewVerTip(false);
}

CCurVerWnd::~CCurVerWnd() = default;

void CCurVerWnd::setCurState(int nState)
{
    VLOG(3, "setCurState:%d", nState);
    // Any value outside 1..4 leaves the page and the link as they were.
    switch (nState) {
    case 1:
        ui.stackedWidget->setCurrentWidget(ui.gettingVerPage);
        ShowNewVerTip(false);
        break;
    case 2:
        ui.stackedWidget->setCurrentWidget(ui.getNewVerPage);
        ShowNewVerTip(true);
        break;
    case 3:
        ui.stackedWidget->setCurrentWidget(ui.curNewestPage);
        ShowNewVerTip(false);
        break;
    case 4:
        ui.stackedWidget->setCurrentWidget(ui.getFailPage);
        ShowNewVerTip(false);
        break;
    default:
        break;
    }
}

void CCurVerWnd::setCurVer(QString strCurVer)
{
    // Kept so that a retry queries with the same version string.
    m_strCurVelornVer = strCurVer;
    ui.curVerLab->setText(QStringLiteral("V%1").arg(strCurVer));
    VLOG(3, "strCurVer:%s", strCurVer.toUtf8().constData());
}

void CCurVerWnd::setVecVerInfo(QVector<versionInfo> vecIncVerInfo, QVector<versionInfo> vecFullVerInfo, int nGetNew)
{
    m_vecIncVerInfo = vecIncVerInfo;
    m_vecFullVerInfo = vecFullVerInfo;
    m_nGetNew = nGetNew;
}

void CCurVerWnd::setMapVerTpId(QMap<int, versionInfo> mapVerAndInfo, int nVerType, int nAppId)
{
    m_mapVerAndInfo = mapVerAndInfo;
    m_nVerType = nVerType;
    m_nAppId = nAppId;
    VLOG(3, "mapVerAndInfo.size:%d nVerType:%d nAppId:%d", int(mapVerAndInfo.size()), nVerType, nAppId);
}

void CCurVerWnd::ShowNewVerTip(bool isShow)
{
    ui.newVerTip->setVisible(isShow);
    ui.newVerBtn->setVisible(isShow);
    VLOG(3, "ShowNewVerTip isShow:%d", isShow ? 1 : 0);
}

void CCurVerWnd::OnCloseBtnClicked()
{
    close();
}

void CCurVerWnd::OnNewVerBtnClicked()
{
    VLOG(3, "OnNewVerBtnClicked m_nGetNew:%d", m_nGetNew);
    // Hidden first, so that what the main window opens next is not covered.
    hide();
    emit sigAbtClkRgtUp(m_vecIncVerInfo, m_vecFullVerInfo, m_nGetNew);
}

void CCurVerWnd::OnRetryVerBtnClicked()
{
    ui.stackedWidget->setCurrentWidget(ui.gettingVerPage);
    VLOG(3, "CCurVerWnd HttpGetVersion m_strCurVelornVer:%s", m_strCurVelornVer.toUtf8().constData());
    // Only the page changes here; the next state arrives later through setCurState.
    CHttpClient::GetInstance()->HttpGetVersion(m_strCurVelornVer, 0);
}

// Paints the widget background through the style, so the stylesheet background of this frameless,
// translucent dialog is drawn.
void CCurVerWnd::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
    QStyleOption opt;
    opt.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &opt, &painter, this);
}
