#include "CMsgBox.h"

#include "Win32Helper.h"
#include "Win32Port.h"

#include "MainClient.h"
#include "ui_MsgBox.h"

#include <QGraphicsDropShadowEffect>

CMsgBox::CMsgBox(QWidget *parent, int nBtnMode, int nIconKind, QString strText, bool bDeleteOnClose)
    : QDialog(parent), ui(new Ui::MsgBox)
{
    ui->setupUi(this);
    setWindowOpacity(1.0);
    setWindowFlags(Qt::FramelessWindowHint | Qt::Dialog);
    if (bDeleteOnClose)
        setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_TranslucentBackground);

    if (nBtnMode == 1) {
        ui->okbtn->move(100, ui->okbtn->y());
        ui->cancelbtn->hide();
    }
    if (nIconKind == 0 || nIconKind == 1)
        ui->piclabel->setStyleSheet("border-image: url(:/skin/msgbox/icon_hint.png);border:none;");
    else if (nIconKind == 2)
        ui->piclabel->setStyleSheet("border-image: url(:/skin/msgbox/icon_error.png);border:none;");
    ui->msgtext->setText(strText);

    connect(ui->closebtn, SIGNAL(clicked()), this, SLOT(OnCloseBtnClicked()));
    connect(ui->cancelbtn, SIGNAL(clicked()), this, SLOT(OnCancelBtnClicked()));
    connect(ui->okbtn, SIGNAL(clicked()), this, SLOT(OnOkBtnClicked()));
    // Escape ends the box as its buttons do: a rejected box is not kept.
    connect(this, &QDialog::rejected, this, &QObject::deleteLater);

    QGraphicsDropShadowEffect *pShadow = new QGraphicsDropShadowEffect(this);
    pShadow->setBlurRadius(8);
    pShadow->setColor(QColor(27, 27, 31, 31));
    pShadow->setOffset(0, 4);
    ui->widget->setGraphicsEffect(pShadow);

    m_pOwner = parent;
    if (MainClient *pMain = qobject_cast<MainClient *>(parent)) {
        connect(pMain, &MainClient::sigVelornMove, this, &CMsgBox::slot_velornMov);
        connect(pMain, &MainClient::sigChgTab, this, &CMsgBox::slot_chgTab);
    }
    slot_velornMov();
}

CMsgBox::~CMsgBox()
{
    delete ui;
}

void CMsgBox::HideCloseBtn()
{
    ui->closebtn->hide();
}

void CMsgBox::OnCloseBtnClicked()
{
    reject();
    deleteLater();
}

void CMsgBox::OnCancelBtnClicked()
{
    reject();
    deleteLater();
}

void CMsgBox::OnOkBtnClicked()
{
    accept();
    deleteLater();
}

void CMsgBox::slot_velornMov()
{
    if (!m_pOwner)
        return;
    // Monitor's window lies inside Velorn's: only the X server knows where.
    const QPoint g = Win32ScreenPosition(m_pOwner, QPoint(0, 0));
    move(g.x() + (m_pOwner->width() - width()) / 2, g.y() + (m_pOwner->height() - height()) / 2);
}

// While Velorn shows another tab the box must not float over it. Window
// opacity needs a compositing manager, so the box is taken off the screen;
// QDialog's own hide would end a running exec() as a rejection, so the box
// is hidden as a plain widget and its caller keeps waiting for the answer.
void CMsgBox::slot_chgTab(int nShow)
{
    if (nShow == 1) {
        if (!m_bOutOfSight)
            return;
        m_bOutOfSight = false;
        QWidget::setVisible(true);
        raise();
    } else {
        if (m_bOutOfSight || !isVisible())
            return;
        m_bOutOfSight = true;
        QWidget::setVisible(false);
    }
}
