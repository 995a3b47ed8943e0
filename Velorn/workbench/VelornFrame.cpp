// The frame a frameless window has to provide itself: dragging by the title
// bar, resizing at the edges, maximise and restore, the backdrop that follows
// the window, and the small title-bar operations.
#include "Velorn.h"

#include "UpCtrlWnd.h"

#include "CBgShadowWnd.h"
#include "CBigBannerWnd.h"
#include "CCorpWnd.h"
#include "CSysCenWnd.h"
#include "CTipMsg.h"
#include "ElidedText.h"
#include "VelornLog.h"

#include <QApplication>
#include <QCursor>
#include <QDesktopWidget>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QMovie>
#include <QPainter>
#include <QScreen>
#include <QStyleOption>
#include <QTabBar>

namespace {
// A distance below this many pixels lies on the edge.
const int kEdgeGrip = 2;
const int kShadowMargin = 10;
}

void Velorn::slotTopLevMousePress()
{
    emit sigMousePress();
}

void Velorn::mousePressEvent(QMouseEvent *event)
{
    event->ignore();
    if (event->button() != Qt::LeftButton)
        return;
    QRect rectTitle = ui->titleFrame->geometry();
    rectTitle.setHeight(rectTitle.height() + ui->tabWidget->tabBar()->height());
    const QPoint pos = event->pos();
    // The update-manager icon and the enterprise drop-down are buttons, not
    // handles; their geometries are in their parents' coordinates as laid out.
    const QRect rectUpMag(ui->upMagWgt->mapTo(this, QPoint(0, 0)), ui->upMagWgt->size());
    const QRect rectCorpBtn(ui->corpBtn->mapTo(this, QPoint(0, 0)), ui->corpBtn->size());
    if (rectTitle.contains(pos) && !rectUpMag.contains(pos) && !rectCorpBtn.contains(pos)) {
        m_bTitlePressed = true;
        m_ptPressPos = pos;
    }
    m_bLeftDown = 1;
}

void Velorn::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_bLeftDown = 0;
        m_bTitlePressed = false;
    }
    m_nEdgeRegion = 8;
    setCursor(Qt::ArrowCursor);
    QWidget::mouseReleaseEvent(event);
}

void Velorn::mouseMoveEvent(QMouseEvent *event)
{
    event->ignore();
    const QPoint ptGlobal = event->globalPos();
    if (m_bLeftDown == 1 && m_nEdgeRegion >= 0 && m_nEdgeRegion <= 7) {
        QRect rect = frameGeometry();
        switch (m_nEdgeRegion) {
        case 0: rect.setTop(ptGlobal.y()); break;
        case 1: rect.setTopLeft(ptGlobal); break;
        case 2: rect.setTop(ptGlobal.y()); rect.setRight(ptGlobal.x()); break;
        case 3: rect.setBottom(ptGlobal.y()); break;
        case 4: rect.setLeft(ptGlobal.x()); rect.setBottom(ptGlobal.y()); break;
        case 5: rect.setBottomRight(ptGlobal); break;
        case 6: rect.setLeft(ptGlobal.x()); break;
        case 7: rect.setRight(ptGlobal.x()); break;
        default: break;
        }
        if (!ui->maxbtn->isChecked() && rect.width() >= m_sizeMin.width() && rect.height() >= m_sizeMin.height()) {
            setGeometry(rect);
            afterMoveOrResize();
            return;
        }
    } else if (m_bLeftDown != 1) {
        OnCheckWndEdge();
    }

    if (!m_bTitlePressed || m_nEdgeRegion != 8)
        return;
    if (ui->maxbtn->isChecked()) {
        ui->maxbtn->setChecked(false);
        OnMaxBtnClicked();
    }
    QDesktopWidget *pDesktop = QApplication::desktop();
    const int nScreen = pDesktop->screenNumber(this);
    const QSize sizeScreen = pDesktop->screenGeometry(nScreen).size();
    const int nScreens = QGuiApplication::screens().size();
    QPoint ptTopLeft = ptGlobal - m_ptPressPos;
    if (ptTopLeft.y() > sizeScreen.height() - m_sizeMin.height())
        ptTopLeft.setY(sizeScreen.height() - m_sizeMin.height());
    if (ptTopLeft.y() < 0)
        ptTopLeft.setY(0);
    if (nScreens < 2) {
        if (ptTopLeft.x() < 0)
            ptTopLeft.setX(0);
        if (ptTopLeft.x() > sizeScreen.width() - m_sizeMin.width())
            ptTopLeft.setX(sizeScreen.width() - m_sizeMin.width());
    }
    move(ptTopLeft);
    if (m_pBkShadowWnd) {
        m_pBkShadowWnd->move(pos() - QPoint(kShadowMargin, kShadowMargin));
        m_pBkShadowWnd->raise();
    }
    afterMoveOrResize();
}

void Velorn::afterMoveOrResize()
{
    if (!m_pStartedProcMapList.isEmpty())
        moveAppNewVerWnds();
    if (m_pUpCtrlWnd && m_pUpCtrlWnd->isVisible())
        slot_showUpCtrlWnd();
    getCurTabIdxMapAppIdAndSendMsg(2061);
}

void Velorn::OnCheckWndEdge()
{
    const QPoint pt = QCursor::pos();
    const QRect rect = frameGeometry();
    const bool bL = qAbs(pt.x() - rect.left()) < kEdgeGrip;
    const bool bR = qAbs(pt.x() - rect.right()) < kEdgeGrip;
    const bool bT = qAbs(pt.y() - rect.top()) < kEdgeGrip;
    const bool bB = qAbs(pt.y() - rect.bottom()) < kEdgeGrip;
    if (bT)
        m_nEdgeRegion = bL ? 1 : (bR ? 2 : 0);
    else if (bB)
        m_nEdgeRegion = bL ? 4 : (bR ? 5 : 3);
    else if (bL)
        m_nEdgeRegion = 6;
    else if (bR)
        m_nEdgeRegion = 7;
    else
        m_nEdgeRegion = 8;

    static const Qt::CursorShape kCursors[] = {Qt::SizeVerCursor, Qt::SizeFDiagCursor, Qt::SizeBDiagCursor,
                                               Qt::SizeVerCursor, Qt::SizeBDiagCursor, Qt::SizeFDiagCursor,
                                               Qt::SizeHorCursor, Qt::SizeHorCursor, Qt::ArrowCursor};
    setCursor(kCursors[m_nEdgeRegion]);
}

void Velorn::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QPoint pos = event->pos();
    const int nUpMagLeft = ui->upMagWgt->mapTo(this, QPoint(0, 0)).x();
    if (ui->titleFrame->geometry().contains(pos) && pos.x() < nUpMagLeft)
        ui->maxbtn->click();
}

void Velorn::OnMaxBtnClicked()
{
    VLOG(3, "OnMaxBtnClicked ui.maxbtn->isChecked():%d", int(ui->maxbtn->isChecked()));
    if (ui->maxbtn->isChecked()) {
        m_rectNormal = geometry();
        VLOG(3, "bef max normal left:%d top:%d", m_rectNormal.left(), m_rectNormal.top());
        QScreen *pScreen = screen();
        const QRect rectAvail = pScreen ? pScreen->availableGeometry() : QRect();
        if (rectAvail.height() > m_sizeMin.height() && rectAvail.width() > m_sizeMin.width()) {
            move(rectAvail.topLeft());
            resize(rectAvail.size());
            if (m_pBkShadowWnd)
                m_pBkShadowWnd->hide();
            getCurTabIdxMapAppIdAndSendMsg(2061);
        } else {
            VLOG(3, "checked return");
        }
        return;
    }
    if (size() == m_sizeMin) {
        VLOG(3, "unChecked return");
        return;
    }
    showNormal();
    move(m_rectNormal.topLeft());
    resize(m_sizeMin);
    VLOG(3, "change max normal left:%d top:%d", m_rectNormal.left(), m_rectNormal.top());
    showBkShadAndChgPos();
    getCurTabIdxMapAppIdAndSendMsg(2061);
}

void Velorn::placeBkShadow()
{
    m_pBkShadowWnd->setGeometry(x() - kShadowMargin, y() - kShadowMargin, width() + 2 * kShadowMargin,
                                height() + 2 * kShadowMargin);
}

void Velorn::resizeEvent(QResizeEvent *event)
{
    if (m_pBkShadowWnd) {
        placeBkShadow();
        m_pBkShadowWnd->raise();
    }
    // The pop-up banner covers the window; the small one keeps its corner.
    if (m_pBigBannerWnd)
        m_pBigBannerWnd->resize(size());
    placeSmallBanner();
    if (m_pTipMsg && m_pTipMsg->isVisible())
        m_pTipMsg->close();
    // The update centre keeps its place at the right edge below the tab strip
    // through every resize (maximise, a module's full screen), shown or not.
    if (m_pUpCtrlWnd) {
        const QRect rectFrame = frameGeometry();
        const int nTop = ui->titleFrame->height() + ui->tabWidget->tabBar()->height();
        m_pUpCtrlWnd->resize(400, rectFrame.height() - nTop + 16);
        m_pUpCtrlWnd->move(rectFrame.x() + rectFrame.width() - 392, rectFrame.y() + nTop - 8);
    }
    UpdateAppColum();
    // Maximise, restore and the window manager's own changes resize the window
    // without a drag: the forced new-version windows follow each of them.
    if (!m_pStartedProcMapList.isEmpty())
        moveAppNewVerWnds();
    QWidget::resizeEvent(event);
}

void Velorn::moveEvent(QMoveEvent *event)
{
    if (!m_pStartedProcMapList.isEmpty())
        moveAppNewVerWnds();
    QWidget::moveEvent(event);
}

void Velorn::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
    QStyleOption opt;
    opt.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &opt, &painter, this);
}

bool Velorn::eventFilter(QObject *watched, QEvent *event)
{
    QTabBar *pTabBar = ui->tabWidget->tabBar();
    if (watched == pTabBar) {
        const int nType = event->type();
        if (nType == QEvent::Enter || nType == QEvent::HoverMove) {
            // The style sheet moves the tab bar 160 px right; it starts 48 px below the top.
            const QPoint pt = mapFromGlobal(QCursor::pos()) - QPoint(160, 48);
            const int nTab = pTabBar->tabAt(pt);
            if (nType == QEvent::Enter) {
                if (nTab != m_nCurTabIndex && nTab > 0 && !pTabBar->tabText(nTab).isEmpty()) {
                    if (QWidget *pBtn = pTabBar->tabButton(nTab, QTabBar::RightSide))
                        pBtn->show();
                }
            } else {
                for (int i = 1; i < pTabBar->count(); ++i) {
                    if (i == m_nCurTabIndex)
                        continue;
                    if (QWidget *pBtn = pTabBar->tabButton(i, QTabBar::RightSide))
                        pBtn->setVisible(i == nTab && !pTabBar->tabText(nTab).isEmpty());
                }
            }
        } else if (nType == QEvent::Leave) {
            for (int i = 1; i < pTabBar->count(); ++i) {
                if (i == m_nCurTabIndex)
                    continue;
                if (QWidget *pBtn = pTabBar->tabButton(i, QTabBar::RightSide))
                    pBtn->hide();
            }
        }
    } else if (watched == ui->workTab) {
        if (event->type() == QEvent::Resize)
            placeSmallBanner();
    } else if (watched == ui->resTabWgt) {
        // The workbench's inner pages (loading, network error, the tiles)
        // are states the program sets, not tabs: Ctrl+Tab and Ctrl+Shift+Tab
        // go on to the main tab widget, which moves between the tabs the
        // user sees, instead of bringing the error page forward.
        if (event->type() == QEvent::KeyPress) {
            auto *pKey = static_cast<QKeyEvent *>(event);
            if ((pKey->modifiers() & Qt::ControlModifier)
                && (pKey->key() == Qt::Key_Tab || pKey->key() == Qt::Key_Backtab)) {
                pKey->ignore();
                return true;
            }
        }
    } else if (watched == ui->upManagShwLbl) {
        if (event->type() == QEvent::MouseButtonPress) {
            VLOG(3, "ui.upManagShwLbl MouseButtonPress");
            slot_showUpCtrlWnd();
        } else if (event->type() == QEvent::Enter) {
            ui->upManagShwLbl->setStyleSheet(QStringLiteral("image: url(:/Skin/Svg/icn_download_hover.svg);"));
        } else if (event->type() == QEvent::Leave) {
            ui->upManagShwLbl->setStyleSheet(QStringLiteral("image: url(:/Skin/Svg/icn_download_nor.svg);"));
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Velorn::changeEvent(QEvent *event)
{
    VLOG(3, "wndState:%d", int(windowState()));
    if (event->type() == QEvent::WindowStateChange) {
        const Qt::WindowStates state = windowState();
        if (state & Qt::WindowMinimized) {
            getCurTabIdxMapAppIdAndSendMsg(2066);
            m_nIfMin = 1;
            if (m_pBkShadowWnd)
                m_pBkShadowWnd->hide();
        } else if (state == Qt::WindowNoState && m_nIfMin == 1) {
            m_nIfMin = 0;
            getCurTabIdxMapAppIdAndSendMsg(2067);
            if (!ui->maxbtn->isChecked() && !m_bFullScreen)
                showBkShadAndChgPos();
        } else if (state == Qt::WindowFullScreen && m_nIfMin == 1) {
            if (screen() != QGuiApplication::primaryScreen()) {
                m_nIfMin = 0;
                getCurTabIdxMapAppIdAndSendMsg(2067);
            }
        }
    }
    if (QGuiApplication::applicationState() == Qt::ApplicationActive && isActiveWindow()
        && !ui->maxbtn->isChecked() && m_nIfMin == 0 && !m_bFullScreen)
        showBkShadAndChgPos();
}

void Velorn::showEvent(QShowEvent *event)
{
    if (m_pBkShadowWnd && m_nFirstShow == 1) {
        m_pBkShadowWnd->show();
        placeBkShadow();
        m_pBkShadowWnd->raise();
        m_pBkShadowWnd->stackUnder(this);
        m_nFirstShow = 0;
    }
    VLOG(3, "showEvent");
    QWidget::showEvent(event);
}

void Velorn::hideEvent(QHideEvent *event)
{
    // The pop-ups are windows of their own: a hidden main window (a log-out
    // notice, a restart) would leave them on the bare desktop, where nothing
    // answers their clicks any more.
    if (m_pCorpWnd && m_pCorpWnd->isVisible()) {
        VLOG(3, "main window hidden: enterprise list closed");
        m_pCorpWnd->close();
    }
    if (m_pSysCenWnd && m_pSysCenWnd->isVisible()) {
        VLOG(3, "main window hidden: system-centre menu closed");
        m_pSysCenWnd->close();
    }
    if (m_pUpCtrlWnd && m_pUpCtrlWnd->isVisible()) {
        VLOG(3, "main window hidden: update centre closed");
        m_pUpCtrlWnd->close();
    }
    QWidget::hideEvent(event);
}

void Velorn::showBkShadAndChgPos()
{
    if (!m_pBkShadowWnd)
        return;
    placeBkShadow();
    m_pBkShadowWnd->show();
    m_pBkShadowWnd->raise();
    // Raised above the other programs' windows but kept directly under ours:
    // on X11 nothing keeps an owned window below its owner, and without a
    // compositing manager a translucent backdrop over the main window paints
    // it black.
    SetWindowPos(HWND(m_pBkShadowWnd->winId()), HWND(winId()), 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    VLOG(3, "m_pBkShadowWnd->raise()");
}

void Velorn::SetCorpName(QString corpName)
{
    // The button's width is the room the title bar gives the name: the button
    // and the free space on either side of it, which together stay the same
    // whatever it shows. The width the button has for the text it shows now
    // would be that of a name already cut, and each change would cut further.
    ui->titleFrame->layout()->activate();
    const int nWidth =
        ui->corpNameLabel->width() + ui->spacer_1->geometry().width() + ui->spacer_3->geometry().width();
    ui->corpNameLabel->setText(corpName);
    const QFontMetrics metrics(ui->corpNameLabel->font());
    const QString strElided = metrics.elidedText(corpName, Qt::ElideRight, nWidth - 10);
    ui->corpNameLabel->setText(strElided);
    ui->corpNameLabel->setToolTip(strElided != corpName ? PlainToolTip(corpName) : QString());
}

void Velorn::startUpManagMovie()
{
    if (m_pUpMagMovie && m_pUpMagMovie->state() != QMovie::Running) {
        ui->upManagShwLbl->setMovie(m_pUpMagMovie);
        m_pUpMagMovie->start();
    }
}

void Velorn::stopUpManagMovie()
{
    if (m_pUpMagMovie && m_pUpMagMovie->state() == QMovie::Running) {
        m_pUpMagMovie->stop();
        ui->upManagShwLbl->clear();
        ui->upManagShwLbl->setStyleSheet(QStringLiteral("image: url(:/Skin/Svg/icn_download_nor.svg);"));
    }
}

void Velorn::ShowTipMsg(QString text)
{
    QWidget *pPage = ui->tabWidget->widget(0);
    if (!m_pTipMsg) {
        m_pTipMsg = new CTipMsg(text, 0, pPage, 3000, false);
    } else {
        m_pTipMsg->SetText(text);
    }
    m_pTipMsg->adjustSize();
    m_pTipMsg->move((pPage->width() - m_pTipMsg->width()) / 2, (pPage->height() - m_pTipMsg->height()) / 2);
    m_pTipMsg->ShowTip();
}
