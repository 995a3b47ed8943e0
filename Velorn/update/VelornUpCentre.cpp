// The main window's side of the update dialogs: the about dialog behind the
// system menu's About entry, and the update centre that the title bar's
// update icon opens as a panel at the window's right edge.
#include "Velorn.h"

#include "CCurVerWnd.h"
#include "CHttpClient.h"
#include "CSysCenWnd.h"
#include "UpCtrlWnd.h"
#include "VelornLog.h"

#include <QCursor>
#include <QTabBar>
#include <QTimer>

void Velorn::initUpdateWnds()
{
    if (!m_pCurVerWnd) {
        m_pCurVerWnd = new CCurVerWnd(this);
        m_pCurVerWnd->hide();
        if (m_pSysCenWnd)
            connect(m_pSysCenWnd, &CSysCenWnd::ShowVerWndSig, this, &Velorn::slot_showVerWnd, Qt::UniqueConnection);
    }
    if (!m_pUpCtrlWnd) {
        m_pUpCtrlWnd = new UpCtrlWnd(this);
        // A press anywhere outside the panel closes it.
        connect(this, &Velorn::sigMousePress, m_pUpCtrlWnd, [this]() {
            if (isVisible() && m_pUpCtrlWnd->isVisible() && !m_pUpCtrlWnd->geometry().contains(QCursor::pos()))
                m_pUpCtrlWnd->close();
        });
    }
}

void Velorn::slot_showVerWnd()
{
    VLOG(3, "ShowVerWndSig HttpGetVersion m_strCurVelornVer:%s", m_strCurVelornVer.toUtf8().constData());
    if (!m_pCurVerWnd)
        return;
    m_pCurVerWnd->setCurVer(m_strCurVelornVer);
    m_pCurVerWnd->setCurState(1);
    m_pCurVerWnd->resize(size());
    m_pCurVerWnd->move(mapToGlobal(QPoint(0, 0)));
    // Asked once the dialog is up: an answer that comes at once (no installed
    // version) must find it open, or it would wait on "getting" for ever.
    const QString strVer = m_strCurVelornVer;
    QTimer::singleShot(0, m_pCurVerWnd, [strVer]() { CHttpClient::GetInstance()->HttpGetVersion(strVer, 0); });
    m_pCurVerWnd->exec();
}

void Velorn::slot_showUpCtrlWnd()
{
    VLOG(3, "slot_showUpCtrlWnd in");
    if (!m_pUpCtrlWnd)
        return;
    const QRect rectFrame = frameGeometry();
    const int nTop = ui->titleFrame->height() + ui->tabWidget->tabBar()->height();
    m_pUpCtrlWnd->resize(400, rectFrame.height() - nTop + 16);
    m_pUpCtrlWnd->move(rectFrame.x() + rectFrame.width() - 392, rectFrame.y() + nTop - 8);
    m_pUpCtrlWnd->show();
    VLOG(3, "m_pUpCtrlWnd->show()");
}
