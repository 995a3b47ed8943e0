/*
 * A fixed 220×92 panel with a shadow, playing the loading GIF from construction until it is
 * deleted.
 */
#include "CWaitWnd.h"

#include "ui_WaitWnd.h"

#include <QGraphicsDropShadowEffect>
#include <QMovie>

CWaitWnd::CWaitWnd(QWidget *parent) : QWidget(parent), ui(new Ui::WaitWnd)
{
    ui->setupUi(this);
    // A frameless child widget: it stays inside its parent page.
    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(220, 92);

    QGraphicsDropShadowEffect *pShadow = new QGraphicsDropShadowEffect(this);
    pShadow->setBlurRadius(16);
    pShadow->setColor(QColor(39, 42, 51, 77));
    pShadow->setOffset(0, 0);
    ui->widget->setGraphicsEffect(pShadow);

    m_pMovie = new QMovie(":/skin/mainpage/icon_loading.gif");
    ui->label->setMovie(m_pMovie);
    m_pMovie->start();
}

CWaitWnd::~CWaitWnd()
{
    // The movie was made without a Qt parent, so nothing else deletes it.
    delete m_pMovie;
    delete ui;
}
