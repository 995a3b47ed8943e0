#include "GrnHdGuid.h"

#include "ui_GrnHdGuid.h"

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QStyleOption>
#include <QTimer>

namespace {

const char *const kPicture = ":/skin/mainpage/xinshouyindao.png";

} // namespace

GrnHdGuid::GrnHdGuid(QWidget *parent) : QDialog(parent), ui(new Ui::GrnHdGuid)
{
    ui->setupUi(this);
    setAutoFillBackground(true);
    // Inside its parent. Native, so that it lies over the windows of other
    // programs that the parent's pages hold too (they are native windows
    // themselves); without translucency (a window with an alpha channel
    // would show black where no compositing manager blends it): what lies
    // under its transparent places is painted by its parent as for any
    // child widget.
    setWindowFlags(parent ? Qt::Widget : Qt::CustomizeWindowHint | Qt::FramelessWindowHint | Qt::Dialog);
    setAttribute(Qt::WA_NativeWindow);
    // The style sheet makes Qt paint the picture as the widget's styled
    // background, and paintEvent paints it once more: its translucent ground
    // would dim the page twice inside the picture and once beyond it.
    // paintEvent alone paints the guide.
    setAttribute(Qt::WA_NoSystemBackground);
    const QImage picture(QString::fromLatin1(kPicture));
    if (!picture.isNull()) {
        m_sizePicture = picture.size();
        m_clrGround = picture.pixelColor(picture.width() - 1, picture.height() - 1);
    }
    connect(ui->iKnBut, &QPushButton::clicked, this, &GrnHdGuid::slot_clkIkn);
    if (parent) {
        parent->installEventFilter(this);
        // A native window made later inside the parent (a page of another
        // program's window opened by a message) lies above the guide's
        // unless the guide goes back on top.
        qApp->installEventFilter(this);
        coverParent();
    }
}

GrnHdGuid::~GrnHdGuid()
{
    delete ui;
}

void GrnHdGuid::slot_clkIkn()
{
    close();
    emit sigClsGrnHdGuid();
}

void GrnHdGuid::coverParent()
{
    if (QWidget *pParent = parentWidget()) {
        setGeometry(pParent->rect());
        raise();
    }
}

bool GrnHdGuid::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        coverParent();
    } else if (event->type() == QEvent::WinIdChange && watched != this && watched->isWidgetType()
               && parentWidget() && static_cast<QWidget *>(watched)->window() == parentWidget()->window()) {
        QTimer::singleShot(0, this, [this]() {
            if (isVisible())
                raise();
        });
    }
    return QDialog::eventFilter(watched, event);
}

// The picture is the style sheet's background image, the ground colour
// beyond it; each is laid over the page once, so that the page is dimmed
// alike everywhere.
void GrnHdGuid::paintEvent(QPaintEvent *)
{
    QStyleOption opt;
    opt.initFrom(this);
    QPainter painter(this);
    if (m_clrGround.isValid()) {
        QRegion beyond(rect());
        beyond -= QRect(QPoint(0, 0), m_sizePicture);
        for (const QRect &r : beyond)
            painter.fillRect(r, m_clrGround);
    }
    style()->drawPrimitive(QStyle::PE_Widget, &opt, &painter, this);
}
