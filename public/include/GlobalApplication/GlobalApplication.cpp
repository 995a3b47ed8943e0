/*
 * Serves as the application object and inspects every event in notify before handing it on to
 * QApplication. The constructor installs Qt's translations and the window watchers. setMainWnd
 * links mouse presses to the main window. notify turns named receivers' Esc keys and left clicks
 * on buttons into click records. Tab is swallowed outside three sign-in fields. m_mapPage pairs
 * each page's show with a single leave record on hide, close or destroy. Each record is handed to
 * the HTTP client singleton, whose header depends on VELORN_PROGRAM.
 */
#include "GlobalApplication.h"

#include "DialogPlacement.h"
#include "QtTranslations.h"
#include "Scribo.h"
#include "TranslucentWindows.h"

#ifdef VELORN_PROGRAM
#include "CHttpClient.h"
#else
#include "HttpClient.h"
#endif

#include <QAbstractButton>
#include <QDateTime>
#include <QKeyEvent>
#include <QMetaObject>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QWidget>

#include <cstring>

namespace {

// These are passed as the record type beside each record's content: one type for clicks and Esc,
// one for page enter and leave.
const char *const kBtnClick = "saas_pcclient_btnclick";
const char *const kPageFlow = "saas_pcclient_pagflow";

// Example: "QMainWindow" ends with "Window", so n=11, m=6, and the comparison starts at offset 5.
// A tail longer than the name returns false without reading before psz.
bool endsWith(const char *psz, const char *pszTail)
{
    const size_t n = std::strlen(psz);
    const size_t m = std::strlen(pszTail);
    return n >= m && std::memcmp(psz + n - m, pszTail, m) == 0;
}

// Host windows of the module libraries and tool tips would flood the records.
bool isSkippedName(const QString &strName)
{
    static const char *const names[] = {"MainClientClass", "LivewallClass", "TapedeckClass",
                                        "AlarmdeskClass",  "SitegearClass", "qtooltip_label"};
    for (const char *name : names) {
        if (strName == QLatin1String(name))
            return true;
    }
    return false;
}

// A field counts only together with its parent's object name, so a same-named widget in another
// frame still loses Tab.
bool isSignInField(const QString &strName, const QString &strParent)
{
    return (strName == QLatin1String("usernamecombo") && strParent == QLatin1String("userCtrlFrame"))
           || (strName == QLatin1String("passwd_edit") && strParent == QLatin1String("passwdCtrlFrame"))
           || (strName == QLatin1String("authcode_edit") && strParent == QLatin1String("authCodeFrame"));
}

// Plain child widgets have flags Qt::Widget (zero) and never count. Unnamed ones are rejected
// first, so they never produce page records.
bool isPageWidget(QObject *receiver, const QString &strName)
{
    if (strName.isEmpty() || !receiver->isWidgetType())
        return false;
    const QWidget *w = static_cast<QWidget *>(receiver);
    return (w->windowFlags() & (Qt::Dialog | Qt::Window | Qt::SubWindow)) != 0;
}

// The browser of a web page takes presses in a widget of its own, which has
// no name; by class name, so that a program without web pages does not need
// the web engine.
bool insideWebView(QObject *receiver)
{
    if (!receiver->isWidgetType())
        return false;
    // inherits() matches by class name up the parent chain, so any widget nested in a web view
    // counts.
    for (QObject *p = receiver; p; p = p->parent()) {
        if (p->inherits("QWebEngineView"))
            return true;
    }
    return false;
}

QString topName(QObject *receiver)
{
    if (!receiver->isWidgetType())
        return QString();
    // window() is the receiver itself when it is a window, otherwise its top-level ancestor.
    const QWidget *top = static_cast<QWidget *>(receiver)->window();
    return top ? top->objectName() : QString();
}

} // namespace

GlobalApplication::GlobalApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
    LoadQtTranslations();
    // Both install calls return the watcher already on the application if there is one, so a
    // second application object adds no second filter.
    CTranslucentWindows::install();
    CDialogPlacement::install();
}

GlobalApplication::~GlobalApplication() = default;

void GlobalApplication::setMainWnd(QObject *pMainWnd)
{
    m_pMainWnd = pMainWnd;
    // The string-based connect is checked only at run time. A window without that slot gets a Qt
    // warning and no connection. Each call adds another connection, so a second call doubles the
    // emissions.
    if (pMainWnd)
        connect(this, SIGNAL(sigMousePress()), pMainWnd, SLOT(slotTopLevMousePress()));
}

void GlobalApplication::sendRecord(const QString &strContent, const QString &strType)
{
    CHttpClient::GetInstance()->HttpUpLoadDcLog(strContent, strType);
}

bool GlobalApplication::notify(QObject *receiver, QEvent *event)
{
    // Cheapest tests first: this runs for every event of the process.
    if (!receiver || !event || event->type() == QEvent::Resize)
        return QApplication::notify(receiver, event);
    const QMetaObject *meta = receiver->metaObject();
    if (!meta)
        return QApplication::notify(receiver, event);
    const char *pszClass = meta->className();
    // Any class whose name ends in "Window" passes straight through, before any name lookup.
    if (endsWith(pszClass, "Window"))
        return QApplication::notify(receiver, event);

    QString strName;
    QString strParent;
    // UpdateTask receivers keep empty strName and strParent. They reach the switch below, where
    // empty names produce no page record.
    if (std::strcmp(pszClass, "UpdateTask") != 0) {
        strName = receiver->objectName();
        if (strName.isEmpty() || isSkippedName(strName)) {
            // A press in a web page is a press in the program too: the main
            // window's pop-ups close on it.
            if (strName.isEmpty() && event->type() == QEvent::MouseButtonPress && m_pMainWnd
                && insideWebView(receiver))
                emit sigMousePress();
            return QApplication::notify(receiver, event);
        }
        if (QObject *parent = receiver->parent())
            strParent = parent->objectName();
    }

    switch (event->type()) {
    case QEvent::KeyPress: {
        const auto *keyEvent = static_cast<QKeyEvent *>(event);
        if (keyEvent->key() == Qt::Key_Escape) {
            sendRecord(QStringLiteral("btn=") + strParent + QStringLiteral("_KeyEscape&state=1"),
                       QLatin1String(kBtnClick));
        } else if (keyEvent->key() == Qt::Key_Tab) {
            // Returning true swallows the key, so it never reaches the widget. Ctrl alone blocks
            // even in sign-in fields. Shift+Tab arrives as Key_Backtab and is not caught here.
            if (!isSignInField(strName, strParent) || keyEvent->modifiers() == Qt::ControlModifier)
                return true;
        }
        break;
    }
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
        break;
    case QEvent::MouseButtonPress: {
        // Emitted for every press of a named receiver, with any button, before the left-button
        // test.
        if (m_pMainWnd)
            emit sigMousePress();
        const auto *mouseEvent = static_cast<QMouseEvent *>(event);
        // buttons() must be exactly LeftButton, so a press made while another button is held is
        // not recorded.
        if (mouseEvent->buttons() != Qt::LeftButton)
            break;
        // Example: top window "Main", parent "bar", name "okBtn" gives "btn=Main_bar_okBtn", and a
        // push button adds "&state=1".
        const QString strBtn = QStringLiteral("btn=") + topName(receiver) + QLatin1Char('_') + strParent
                               + QLatin1Char('_') + strName;
        QString strContent;
        // className() is the most-derived class, so subclasses of these buttons produce no record.
        if (std::strcmp(pszClass, "QPushButton") == 0) {
            strContent = strBtn + QStringLiteral("&state=1");
        } else if (std::strcmp(pszClass, "QCheckBox") == 0 || std::strcmp(pszClass, "QRadioButton") == 0) {
            // The state the click is about to give.
            const bool bChecked = static_cast<QAbstractButton *>(receiver)->isChecked();
            strContent = strBtn + (bChecked ? QStringLiteral("&state=0") : QStringLiteral("&state=1"));
        }
        if (!strContent.isEmpty())
            sendRecord(strContent, QLatin1String(kBtnClick));
        break;
    }
    case QEvent::Show:
        if (isPageWidget(receiver, strName)) {
            // The mutex keeps m_mapPage's update and its record together.
            QMutexLocker lock(&m_mutex);
            const QString strPage = topName(receiver) + QLatin1Char('_') + strParent + QLatin1Char('_') + strName;
            const QString strSt = QString::number(QDateTime::currentDateTime().toTime_t());
            // insert overwrites, so a page shown twice still holds one entry and yields one leave
            // record.
            m_mapPage.insert(strPage, 1);
            sendRecord(QStringLiteral("page=") + strPage + QStringLiteral("&type=1&st=") + strSt,
                       QLatin1String(kPageFlow));
        }
        break;
    case QEvent::Hide:
    case QEvent::Close:
    case QEvent::Destroy:
        if (isPageWidget(receiver, strName)) {
            QMutexLocker lock(&m_mutex);
            const QString strPage = topName(receiver) + QLatin1Char('_') + strParent + QLatin1Char('_') + strName;
            const QString strContent = QStringLiteral("page=") + strPage + QStringLiteral("&type=2&st=")
                                       + QString::number(QDateTime::currentDateTime().toTime_t());
            // Hide, Close and Destroy can all reach one page; remove() succeeds only the first
            // time, and a page never recorded as shown sends nothing.
            if (m_mapPage.remove(strPage) > 0)
                sendRecord(strContent, QLatin1String(kPageFlow));
        }
        break;
    default:
        break;
    }
    // Every path except the swallowed Tab still delivers the event.
    return QApplication::notify(receiver, event);
}
