/*
 * Fills and runs the new-version card. setVerInfo turns an offer into a map keyed by each
 * version's integer form and works out the shown version, the download size and the forced flag.
 * The update button sends that map through sigRtnwUp and stays disabled until showDownFailed
 * enables it again. Closing a forced offer with the close button emits sigForceUpExit, and Escape
 * is swallowed while an offer is forced.
 */
#include "CNewVersionWnd.h"

#include "CGlobalParam.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyleOption>

CNewVersionWnd::CNewVersionWnd(QWidget *parent)
    : QDialog(parent)
{
    Q_INIT_RESOURCE(Update);
    ui.setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);

    connect(ui.closeBtn, &QPushButton::clicked, this, &CNewVersionWnd::OnCloseBtnClicked);
    connect(ui.cancelBtn, &QPushButton::clicked, this, &CNewVersionWnd::OnCloseBtnClicked);
    connect(ui.updateBtn, &QPushButton::clicked, this, &CNewVersionWnd::OnUpdateBtnClicked);
    // Starts with the cancel button hidden and its gap collapsed.
    setCancelBtnVisible(false);
}

CNewVersionWnd::~CNewVersionWnd() = default;

int CNewVersionWnd::setVerInfo(QVector<versionInfo> vecIncVerInfo, QVector<versionInfo> vecFullVerInfo,
                               QString strAppNm, int nAppId)
{
    m_vecIncVerInfo = vecIncVerInfo;
    m_vecFullVerInfo = vecFullVerInfo;
    m_nAppId = nAppId;

    // Clears what a previous offer or failure left on the button and hint, since the dialog is
    // reused.
    ui.updateBtn->setEnabled(true);
    ui.appUpNtLbl->hide();
    m_mapVerAndInfo.clear();

    ui.titelLbl->setText(strAppNm.isEmpty() ? tr("发现新版本") : tr("[%1]发现新版本").arg(strAppNm));

    const versionInfo *pShown = nullptr;
    QString strSize;
    if (!m_vecFullVerInfo.isEmpty()) {
        m_nVerType = 1;
        // One segment count from CGlobalParam is used for every key of the list.
        const int nSegCnt = CGlobalParam::getMaxVerSegCnt(m_vecFullVerInfo);
        for (const versionInfo &info : qAsConst(m_vecFullVerInfo))
            m_mapVerAndInfo.insert(CGlobalParam::verStrToInt(info.ver, nSegCnt), info);
        // The last full package is shown, and its own size and forced flag stand for the offer.
        pShown = &m_vecFullVerInfo.last();
        m_nForceUp = pShown->isForceUpdate != 0 ? 1 : 0;
        strSize = CGlobalParam::getSizeStr(pShown->fileSize);
    } else {
        m_nVerType = 0;
        const int nSegCnt = CGlobalParam::getMaxVerSegCnt(m_vecIncVerInfo);
        if (m_vecIncVerInfo.size() > 1) {
            // Every incremental version is fetched: sizes add up, and one forced version forces
            // the offer. For example, sizes 300 and 500 are shown as getSizeStr(800).
            int nSumKb = 0;
            int nForce = 0;
            for (const versionInfo &info : qAsConst(m_vecIncVerInfo)) {
                m_mapVerAndInfo.insert(CGlobalParam::verStrToInt(info.ver, nSegCnt), info);
                nSumKb += info.fileSize;
                if (info.isForceUpdate == 1)
                    nForce = 1;
            }
            pShown = &m_vecIncVerInfo.last();
            m_nForceUp = nForce;
            strSize = CGlobalParam::getSizeStr(nSumKb);
        } else if (m_vecIncVerInfo.size() == 1) {
            const versionInfo &info = m_vecIncVerInfo.first();
            m_mapVerAndInfo.insert(CGlobalParam::verStrToInt(info.ver, nSegCnt), info);
            pShown = &info;
            m_nForceUp = info.isForceUpdate == 1 ? 1 : 0;
            strSize = CGlobalParam::getSizeStr(info.fileSize);
        }
    }

    if (pShown) {
        ui.versionLab->setText(QStringLiteral("V") + pShown->ver);
        ui.updateContent->setText(pShown->updateContent);
        const QString strCaption = tr("立即更新") + QStringLiteral("(") + strSize + QStringLiteral(")");
        ui.updateBtn->setText(strCaption);
        // Kept for the failure page of either kind of offer: with incremental
        // versions the button would otherwise come back without a caption.
        m_strFullBtnText = strCaption;
    }
    return m_nForceUp;
}

void CNewVersionWnd::setCloseBtnVisible(bool bVisible)
{
    ui.closeBtn->setVisible(bVisible);
}

void CNewVersionWnd::setCancelBtnVisible(bool bVisible)
{
    ui.cancelBtn->setVisible(bVisible);
    // Alone, the update button stands in the middle of the card: the gap
    // between the two buttons goes with the second one.
    ui.horizontalSpacer_10->changeSize(bVisible ? 40 : 0, 20, bVisible ? QSizePolicy::Expanding : QSizePolicy::Fixed,
                                       QSizePolicy::Minimum);
    // Invalidating makes the layout pick up the new spacer size.
    ui.horizontalLayout_5->invalidate();
}

void CNewVersionWnd::getVerInfo(QMap<int, versionInfo> &mapVerAndInfo, int &nVerType, int &nAppId) const
{
    mapVerAndInfo = m_mapVerAndInfo;
    nVerType = m_nVerType;
    nAppId = m_nAppId;
}

void CNewVersionWnd::showDownFailed(int nProcState)
{
    ui.updateBtn->setEnabled(true);
    ui.updateBtn->setText(m_strFullBtnText);
    // Only kTaskFailDiskFull gets the disk message; any other state, the default 0 included, is
    // reported as a network failure.
    ui.appUpNtLbl->setText(nProcState == kTaskFailDiskFull ? tr("磁盘空间不足，请清理磁盘后重试")
                                                           : tr("下载失败，请检查网络后重试"));
    ui.appUpNtLbl->show();
}

void CNewVersionWnd::OnCloseBtnClicked()
{
    // Only the close button of a forced offer signals exit. The cancel button, wired to the same
    // slot, just closes.
    if (sender() && sender()->objectName() == QLatin1String("closeBtn") && m_nForceUp == 1)
        emit sigForceUpExit(m_nAppId);
    close();
}

void CNewVersionWnd::OnUpdateBtnClicked()
{
    ui.appUpNtLbl->setText(tr("您可到右上角\"升级管理\"中查看进度"));
    // The receiver gets the map, the kind and the forced flag of the last fill, before the button
    // is disabled.
    emit sigRtnwUp(m_mapVerAndInfo, m_nVerType, m_nAppId, m_nForceUp);
    ui.updateBtn->setEnabled(false);
    ui.updateBtn->setText(tr("正在更新，请耐心等待"));
    ui.appUpNtLbl->show();
}

void CNewVersionWnd::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
    QStyleOption opt;
    opt.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &opt, &painter, this);
}

void CNewVersionWnd::keyPressEvent(QKeyEvent *event)
{
    // A forced offer has no way out but the update: Escape must not close it
    // where the close button is hidden.
    if (event->key() == Qt::Key_Escape && m_nForceUp == 1) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
