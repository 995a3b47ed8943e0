/*
 * Builds a frameless, translucent, window-modal page that frees itself when closed, with a
 * shadowed frame, a cancel button and a button naming the portal's host. The portal is the server
 * address with "/login" appended. The host button and the hidden go button both open it in the
 * desktop's browser. Cancel only closes the page.
 */
#include "CQvLoginPage.h"

#include "ElidedText.h"
#include "LoginRes.h"
#include "ui_QvLoginPage.h"

#include <QDesktopServices>
#include <QGraphicsDropShadowEffect>
#include <QUrl>

CQvLoginPage::CQvLoginPage(QWidget *parent) : QWidget(parent), ui(new Ui::Form)
{
    ui->setupUi(this);
    setWindowFlags(Qt::FramelessWindowHint | Qt::Dialog);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_TranslucentBackground);

    QGraphicsDropShadowEffect *pShadow = new QGraphicsDropShadowEffect(this);
    pShadow->setBlurRadius(16);
    pShadow->setColor(QColor(39, 42, 51, 77));
    pShadow->setOffset(0, 4);
    ui->frame->setGraphicsEffect(pShadow);

    // The portal is the service the session belongs to.
    m_strPortal = QString::fromStdString(g_strServerUrl) + QStringLiteral("/login");
    ui->urlBtn->setText(QUrl(m_strPortal).host());
    // The address comes from the command line: shown as the text it is.
    ui->urlBtn->setToolTip(PlainToolTip(m_strPortal));
    // It stays connected below, so showing it later needs no new connection.
    ui->goOpBtn->hide();

    connect(ui->canclBtn, &QPushButton::clicked, this, &CQvLoginPage::OnCancelClicked);
    connect(ui->urlBtn, &QPushButton::clicked, this, &CQvLoginPage::OnOpenPortal);
    connect(ui->goOpBtn, &QPushButton::clicked, this, &CQvLoginPage::OnOpenPortal);
}

CQvLoginPage::~CQvLoginPage()
{
    delete ui;
}

void CQvLoginPage::OnCancelClicked()
{
    close();
}

void CQvLoginPage::OnOpenPortal()
{
    QDesktopServices::openUrl(QUrl(m_strPortal, QUrl::TolerantMode));
}
