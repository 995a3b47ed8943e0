#include "CModalTipWnd.h"

#include "PopupShadow.h"
#include "ui_CModalTipWnd.h"


static void InitTipWndResources()
{
    // The images live in a static library: register them before the first use.
    Q_INIT_RESOURCE(TipWnd);
}

CModalTipWnd::CModalTipWnd(const QString &strText, int nIconType, int nBtnMode,
                           const QString &strObjName, QWidget *parent,
                           const QString &strOkText, const QString &strCancelText)
    : QDialog(parent)
    , ui(new Ui::ModalTipWnd)
{
    InitTipWndResources();
    ui->setupUi(this);
    setWindowFlags(Qt::FramelessWindowHint | Qt::Dialog);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_TranslucentBackground);

    SetBtnMode(nBtnMode);
    SetIconType(nIconType);
    if (!strOkText.isEmpty())
        ui->okbtn->setText(strOkText);
    if (!strCancelText.isEmpty())
        ui->cancelbtn->setText(strCancelText);
    ui->msgtext->setText(strText);

    connect(ui->closebtn, SIGNAL(clicked()), this, SLOT(OnCloseBtnClicked()));
    connect(ui->okbtn, SIGNAL(clicked()), this, SLOT(OnOkBtnClicked()));
    connect(ui->cancelbtn, SIGNAL(clicked()), this, SLOT(OnCancelBtnClicked()));

    ApplyPopupShadow(ui->widget);

    // The usage statistics name the dialog, its frame and its buttons by these.
    if (!strObjName.isEmpty()) {
        ui->widget->setObjectName(strObjName);
        setObjectName(strObjName + QStringLiteral("Frm"));
    }
}

CModalTipWnd::~CModalTipWnd()
{
    delete ui;
}

void CModalTipWnd::SetBtnMode(int nBtnMode)
{
    if (nBtnMode == 1) {
        // One button: centre the confirm button where the pair used to be.
        ui->okbtn->move(ui->okbtn->x() + 80, ui->okbtn->y());
        ui->cancelbtn->hide();
    }
}

void CModalTipWnd::SetIconType(int nIconType)
{
    switch (nIconType) {
    case 0:
    case 1:
        ui->piclabel->setStyleSheet(
            QStringLiteral("border-image: url(:/Image/TipWnd/icon_hint.png);border:none;"));
        break;
    case 2:
        ui->piclabel->setStyleSheet(
            QStringLiteral("border-image: url(:/Image/TipWnd/icon_error.png);border:none;"));
        break;
    case 3:
        ui->piclabel->setStyleSheet(
            QStringLiteral("border-image: url(:/Image/TipWnd/icon_correct.png);border:none;"));
        break;
    default:
        break;
    }
}

void CModalTipWnd::OnCloseBtnClicked()
{
    close();
}

void CModalTipWnd::OnCancelBtnClicked()
{
    close();
}

void CModalTipWnd::OnOkBtnClicked()
{
    accept();
}
