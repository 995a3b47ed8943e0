#include "CSysCenWnd.h"
#include "PopupShadow.h"

#include <QEvent>

// The menu's pictures are in velorn_core, a static library: registered by
// hand before the form's style sheets name them.
static void initMenuResources()
{
    Q_INIT_RESOURCE(Workbench);
}

CSysCenWnd::CSysCenWnd(QWidget *parent)
    : QWidget(parent)
{
    initMenuResources();
    ui.setupUi(this);
    setWindowFlags(Qt::FramelessWindowHint | Qt::Dialog);
    setAttribute(Qt::WA_TranslucentBackground);
    ApplyPopupShadow(ui.frame);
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
