#include "CModalMsgWnd.h"

#include "PopupShadow.h"
#include "ui_CModalMsgWnd.h"


static void InitMsgBoxResources()
{
    // The skin lives in a static library: register it before the first use.
    Q_INIT_RESOURCE(MsgBox);
}

CModalMsgWnd::CModalMsgWnd(const QString &strText, const QString &strObjName, QWidget *parent,
                           const QString &strOkText)
    : QDialog(parent)
    , ui(new Ui::ModalMsgWnd)
{
    InitMsgBoxResources();
    ui->setupUi(this);
    setWindowFlags(Qt::FramelessWindowHint | Qt::Dialog);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_TranslucentBackground);

    if (!strOkText.isEmpty())
        ui->okbtn->setText(strOkText);
    ui->msgtext->setText(strText);

    connect(ui->closebtn, SIGNAL(clicked()), this, SLOT(OnCloseBtnClicked()));
    connect(ui->okbtn, SIGNAL(clicked()), this, SLOT(OnOkBtnClicked()));

    ApplyPopupShadow(ui->widget);

    // The usage statistics name the dialog, its frame and its buttons by these.
    if (!strObjName.isEmpty()) {
        ui->widget->setObjectName(strObjName);
        setObjectName(strObjName + QStringLiteral("Frm"));
    }
}

CModalMsgWnd::~CModalMsgWnd()
{
    delete ui;
}

void CModalMsgWnd::OnCloseBtnClicked()
{
    close();
}

void CModalMsgWnd::OnOkBtnClicked()
{
    accept();
}
