/*
 * Shows a non-modal, always-on-top toast with an icon and a line of text. A 2000 ms single-shot
 * timer calls OnTimeOutSlot, and its close frees the toast through WA_DeleteOnClose.
 */
#include "CTipMsg.h"

#include "ui_TipMsg.h"

#include <QGraphicsDropShadowEffect>
#include <QTimer>

CTipMsg::CTipMsg(QWidget *parent, int nIconKind, QString strText) : QWidget(parent), ui(new Ui::TipMsg)
{
    ui->setupUi(this);
    setWindowFlags(Qt::FramelessWindowHint | Qt::Dialog | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::NonModal);
    setAttribute(Qt::WA_TranslucentBackground);

    if (nIconKind == 0)
        ui->label->setStyleSheet(QStringLiteral("border-image: url(:/skin/msgbox/icon_correct.png);"));
    else if (nIconKind == 1)
        ui->label->setStyleSheet(QStringLiteral("border-image: url(:/skin/msgbox/icon_error.png);"));
    else if (nIconKind == 2)
        ui->label->setStyleSheet(QStringLiteral("border-image: url(:/skin/msgbox/icon_hint.png);"));
    ui->msg->setText(strText);

    QGraphicsDropShadowEffect *pShadow = new QGraphicsDropShadowEffect(this);
    pShadow->setBlurRadius(10);
    pShadow->setColor(QColor(97, 134, 255, 127));
    pShadow->setOffset(0, 4);
    ui->widget->setGraphicsEffect(pShadow);

    // The timer's context is this widget, so the timer is dropped if the toast is deleted sooner;
    // the slot never runs on a freed toast.
    QTimer::singleShot(2000, this, &CTipMsg::OnTimeOutSlot);
}

CTipMsg::~CTipMsg()
{
    delete ui;
}

void CTipMsg::OnTimeOutSlot()
{
    close();
}
