#include "CSysCenWnd.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>

CSysCenWnd::CSysCenWnd(QWidget *parent)
    : QWidget(parent)
{
    ui.setupUi(this);
    setWindowFlags(Qt::FramelessWindowHint | Qt::Dialog);
    setAttribute(Qt::WA_TranslucentBackground);
    QGraphicsDropShadowEffect *pShadow = new QGraphicsDropShadowEffect(this);
    pShadow->setBlurRadius(18);
    pShadow->setColor(QColor(27, 27, 31, 36));
    pShadow->setOffset(0, 4);
    ui.frame->setGraphicsEffect(pShadow);
    InitCtrl();
}

CSysCenWnd::~CSysCenWnd() = default;

void CSysCenWnd::InitCtrl()
{
    installEventFilter(this);
    connect(ui.tipBtn, &QPushButton::clicked, this, [this]() {
        emit ShowVerWndSig();
        close();
    });
    connect(ui.logoutBtn, &QPushButton::clicked, this, [this]() {
        emit LogoutSig();
        close();
    });
}

bool CSysCenWnd::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::WindowDeactivate)
        close();
    return QWidget::eventFilter(watched, event);
}
