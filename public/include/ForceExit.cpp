/*
 * Builds a buttonless notice from the generated form and then restyles it. It sets a frameless,
 * translucent, window-modal dialog, picks the icon from nIconType, and adds a drop shadow to the
 * form's inner widget. MONITOR_PROGRAM builds use their own resource paths, size, margins and
 * shadow colours. The dialog deletes itself when closed, so the caller must not touch the pointer
 * afterwards.
 */
#include "ForceExit.h"
#include "ui_ForceExit.h"

#include <QGraphicsDropShadowEffect>

static void InitForceExitResources()
{
    // The skin lives in a static library: register it before the first use.
    Q_INIT_RESOURCE(MsgBox);
}

#ifdef MONITOR_PROGRAM
// Qt resource paths are case-sensitive, so each build's resource file must spell these folders
// exactly as written here.
static const char *const kHintIconStyle = "border-image: url(:/skin/msgbox/icon_hint.png);";
static const char *const kErrorIconStyle = "border-image: url(:/skin/msgbox/icon_error.png);";
#else
static const char *const kHintIconStyle = "border-image: url(:/Skin/MsgBox/icon_hint.png);";
static const char *const kErrorIconStyle = "border-image: url(:/Skin/MsgBox/icon_error.png);";
#endif

ForceExit::ForceExit(QWidget *parent, int nIconType, const QString &strText)
    : QDialog(parent)
    , ui(new Ui::ForceExit)
{
    InitForceExitResources();
    ui->setupUi(this);
#ifdef MONITOR_PROGRAM
    // Monitor's skin: a slightly larger panel, wider margin, square frame.
    setWindowOpacity(1.0);
    resize(299, 145);
    ui->verticalLayout->setContentsMargins(10, 10, 10, 10);
    ui->widget->setStyleSheet(QString());
    ui->piclabel->setStyleSheet(QString::fromLatin1(kHintIconStyle));
#endif

    // setWindowFlags replaces every flag the form set. It must come before the first show, because
    // it re-creates a visible window and hides it.
    setWindowFlags(Qt::FramelessWindowHint | Qt::Dialog);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_TranslucentBackground);

    // 0 and 1 give the hint icon and 2 the error icon. Any other value keeps whatever style the
    // form or the MONITOR_PROGRAM branch already gave the icon label.
    switch (nIconType) {
    case 0:
    case 1:
        ui->piclabel->setStyleSheet(QString::fromLatin1(kHintIconStyle));
        break;
    case 2:
        ui->piclabel->setStyleSheet(QString::fromLatin1(kErrorIconStyle));
        break;
    default:
        break;
    }
    ui->msgtext->setText(strText);

    // The dialog owns the effect. setGraphicsEffect hands it to the form's widget, and the
    // translucent background lets the blur show around the panel.
    auto *shadow = new QGraphicsDropShadowEffect(this);
#ifdef MONITOR_PROGRAM
    shadow->setBlurRadius(10);
    shadow->setColor(QColor(97, 134, 255, 127));
#else
    shadow->setBlurRadius(18);
    shadow->setColor(QColor(27, 27, 31, 36));
#endif
    shadow->setOffset(0, 4);
    ui->widget->setGraphicsEffect(shadow);
}

ForceExit::~ForceExit()
{
    delete ui;
}
