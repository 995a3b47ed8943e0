#pragma once
// The main window's door to the web tabs. Everything that needs Qt WebEngine
// lives in a plugin of its own in the program folder, loaded when the first
// web tab opens: a start without web tabs never loads the engine.

#include <QByteArray>
#include <QString>
#include <QtPlugin>

class QWidget;

// The web engine's command-line flags. The program puts them into its
// environment (QTWEBENGINE_CHROMIUM_FLAGS) before any page exists: the engine
// reads them once, when it starts.
// - Pages render in the engine's own helper processes, never in the program's,
//   which holds the session's tokens; bSandbox false turns the helpers'
//   sandbox off, for where the system cannot give one.
// - A request to another origin names only the origin it comes from in its
//   Referer, as browsers do by default today (this engine's default sends the
//   whole address, and the service's addresses carry the session token). The
//   web plugin relies on it alone: a page's own policy still holds.
inline QByteArray webEngineFlags(bool bSandbox)
{
    QByteArray flags("--enable-features=ReducedReferrerGranularity");
    if (!bSandbox)
        flags += " --no-sandbox";
    return flags;
}

// What the plugin needs of the program it is loaded into. The plugin has no
// copy of the program's globals or its REST client: it asks through these.
struct VelornWebHost
{
    // The session token the pages receive in their address.
    QString (*token)() = nullptr;
    // Starts a token refresh; its result reloads the current web tab.
    void (*refreshToken)() = nullptr;
    // The program's log sink (WriteLog of Scribo).
    void (*log)(int level, const char *module, const char *format, ...) = nullptr;
};

class IVelornWeb
{
public:
    virtual ~IVelornWeb() = default;

    // Called once, right after loading, before the first page.
    virtual void setHost(const VelornWebHost &host) = 0;

    // A web page widget (loading view, back, forward and reload buttons, the
    // browser view) that loads strUrl. Banner pages reload as they are; other
    // pages rebuild their token part on reload. The widget has the signal
    // sig_titleChanged(QString) and the slot slot_reloadBtnClicked().
    virtual QWidget *createWebPage(const QString &strUrl, bool bBanner, QWidget *parent) = 0;
};

#define IVelornWeb_iid "com.velorn.IVelornWeb/1.0"
Q_DECLARE_INTERFACE(IVelornWeb, IVelornWeb_iid)
