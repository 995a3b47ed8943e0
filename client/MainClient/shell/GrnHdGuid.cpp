#include "GrnHdGuid.h"

#include "ui_GrnHdGuid.h"

#include <QPainter>
#include <QStyleOption>

GrnHdGuid::GrnHdGuid(QWidget *parent) : QDialog(parent), ui(new Ui::GrnHdGuid)
{
    ui->setupUi(this);
    setAutoFillBackground(true);
    setWindowFlags(Qt::CustomizeWindowHint | Qt::FramelessWindowHint | Qt::Dialog | Qt::SubWindow
                   | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    connect(ui->iKnBut, &QPushButton::clicked, this, &GrnHdGuid::slot_clkIkn);
}

GrnHdGuid::~GrnHdGuid()
{
    delete ui;
}

void GrnHdGuid::setBackdrop(const QPixmap &pixmap)
{
    m_backdrop = pixmap;
    update();
}

void GrnHdGuid::slot_clkIkn()
{
    close();
    emit sigClsGrnHdGuid();
}

// The picture is the style sheet's border image: a plain QDialog subclass
// draws its style sheet only when asked to.
void GrnHdGuid::paintEvent(QPaintEvent *)
{
    QStyleOption opt;
    opt.initFrom(this);
    QPainter painter(this);
    if (!m_backdrop.isNull())
        painter.drawPixmap(0, 0, m_backdrop);
    style()->drawPrimitive(QStyle::PE_Widget, &opt, &painter, this);
}
