/*
 * Builds the pre-install prompt: a glowing card whose title names the application and version and
 * whose note names what will be closed, with the two buttons mapped to accept and reject.
 */
#include "BefInsTipWnd.h"

#include "FieldFit.h"

#include <QColor>
#include <QGraphicsDropShadowEffect>

BefInsTipWnd::BefInsTipWnd(int nAppId, int nIfForceUp, QString strAppNm, QString strVer, QString strClosedNm,
                           QWidget *parent)
    : QDialog(parent)
{
    Q_UNUSED(nAppId)
    ui.setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowModality(Qt::WindowModal);

    // A blue glow around the card rather than the usual grey drop shadow.
    auto *pGlow = new QGraphicsDropShadowEffect(ui.widget);
    pGlow->setBlurRadius(10);
    pGlow->setColor(QColor(97, 134, 255, 127));
    pGlow->setOffset(0, 0);
    ui.widget->setGraphicsEffect(pGlow);

    ui.ttitleLbl->setText(tr("即将安装[%1V%2]").arg(strAppNm, strVer));
    ui.ntLbl->setText(tr("(安装过程将关闭%1，请确保数据已经保存)").arg(strClosedNm));
    // Widens the note label so the whole filled-in text fits.
    WidenToFit(ui.ntLbl, {ui.ntLbl->text()}, true);
    // Only nIfForceUp equal to 1 hides the later button, leaving accept as the only button.
    ui.instLterPshBut->setVisible(nIfForceUp != 1);

    connect(ui.instRgtnwPshBut, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui.instLterPshBut, &QPushButton::clicked, this, &QDialog::reject);
}

BefInsTipWnd::~BefInsTipWnd() = default;
