/*
 * A self-closing toast. The constructor registers the icon images, picks the icon by type, sets
 * the text, adds the shadow and starts the close timer. ShowTip restarts that timer and shows the
 * widget, and timerEvent closes it when that same timer fires.
 */
#include "CTipMsg.h"
#include "PopupShadow.h"
#include "ui_CTipMsg.h"

#include <QPainter>
#include <QStyleOption>
#include <QTimerEvent>

static void InitTipMsgResources()
{
    // The images live in a static library: register them before the first use.
    Q_INIT_RESOURCE(TipWnd);
}

CTipMsg::CTipMsg(const QString &strText, int nIconType, QWidget *parent, int nShowTime,
                 bool bDeleteOnClose)
    : QWidget(parent)
    , ui(new Ui::TipWnd)
    , m_nShowTime(nShowTime)
    , m_nTimerId(-1)
{
    InitTipMsgResources();
    ui->setupUi(this);
    if (bDeleteOnClose)
        setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_TranslucentBackground);

    // Types 0 and 1 share the hint icon; any other value leaves the label without an image.
    switch (nIconType) {
    case 0:
    case 1:
        ui->piclabel->setStyleSheet(QStringLiteral("border-image: url(:/Image/TipWnd/icon_hint.png);"));
        break;
    case 2:
        ui->piclabel->setStyleSheet(QStringLiteral("border-image: url(:/Image/TipWnd/icon_error.png);"));
        break;
    case 3:
        ui->piclabel->setStyleSheet(QStringLiteral("border-image: url(:/Image/TipWnd/icon_correct.png);"));
        break;
    default:
        break;
    }
    ui->msgtext->setText(strText);

    ApplyPopupShadow(ui->widget);

    // Started here as well, so the toast closes after m_nShowTime ms even if ShowTip is never
    // called.
    m_nTimerId = startTimer(m_nShowTime);
}

CTipMsg::~CTipMsg()
{
    delete ui;
}

void CTipMsg::ShowTip()
{
    // The old timer is stopped first so that only the one in m_nTimerId runs.
    if (m_nTimerId != -1)
        killTimer(m_nTimerId);
    m_nTimerId = startTimer(m_nShowTime);
    show();
}

void CTipMsg::SetText(const QString &strText)
{
    ui->msgtext->setText(strText);
}

void CTipMsg::timerEvent(QTimerEvent *event)
{
    // Any other timer goes to the base class and does not close the toast.
    if (event->timerId() != m_nTimerId) {
        QWidget::timerEvent(event);
        return;
    }
    killTimer(m_nTimerId);
    // -1 marks that no close timer runs, which ShowTip checks before killing one.
    m_nTimerId = -1;
    // When bDeleteOnClose was passed, closing also deletes the widget.
    close();
}

void CTipMsg::paintEvent(QPaintEvent *)
{
    // A plain QWidget subclass draws its style-sheet background only when asked.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
