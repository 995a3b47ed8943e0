#include "CModalTipWnd.h"

#include "PopupShadow.h"
#include "ui_CModalTipWnd.h"

#include <QScreen>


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
    FitText();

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

// The whole text is readable: one that needs more lines than the form's two
// makes the text taller and moves the line and the buttons down with the
// dialog's lower edge, up to half the screen's height. A text that fits
// leaves the form as it is, also when its two lines are a pixel or two
// taller than the form's field in the font at hand (their glyphs fit).
void CModalTipWnd::FitText()
{
    QLabel *pText = ui->msgtext;
    // Its style sheet gives the label its font once polished.
    ensurePolished();
    const int nNeeded = pText->heightForWidth(pText->width());
    if (nNeeded - pText->height() <= pText->fontMetrics().lineSpacing() / 2)
        return;
    const QScreen *pScreen = screen();
    const int nMost = pScreen ? pScreen->availableGeometry().height() / 2 - height() : 0;
    const int nGrow = qBound(0, nNeeded - pText->height(), qMax(0, nMost));
    if (nGrow == 0)
        return;
    pText->resize(pText->width(), pText->height() + nGrow);
    for (QWidget *pBelow : {static_cast<QWidget *>(ui->label), static_cast<QWidget *>(ui->okbtn),
                            static_cast<QWidget *>(ui->cancelbtn)})
        pBelow->move(pBelow->x(), pBelow->y() + nGrow);
    resize(width(), height() + nGrow);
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
