#pragma once
// The window events of this process's X11 connection, read in one place for
// everything that follows windows (where windows are placed and stacked,
// when a window is taken into another one), so that nothing outside this
// layer decodes X11 events. Every event is passed on once Qt has handled it:
// Qt's own idea of the window (its place, its frame margins) is up to date
// when a subscriber looks.

#include <QList>
#include <QObject>

class CWin32WindowEvents : public QObject
{
    Q_OBJECT
public:
    enum Kind { Mapped, Unmapped, Reparented, Configured, PropertyChanged, Exposed };
    Q_ENUM(Kind)

    // The one source of the running GUI application, created on first use;
    // null without X11 (offscreen, no GUI application).
    static CWin32WindowEvents *instance();
    // Whether instance() has a source to give (a GUI application on X11);
    // asking makes none.
    static bool available();

    ~CWin32WindowEvents() override;

signals:
    // window: the X11 window the event is about (the window that was mapped,
    // moved, reparented; not the one that was told).
    void windowEvent(quintptr window, CWin32WindowEvents::Kind kind);

private:
    explicit CWin32WindowEvents(QObject *parent);
    void passOn();

    class CFilter;
    CFilter *m_pFilter = nullptr;
    struct Pending
    {
        quintptr window;
        Kind kind;
    };
    QList<Pending> m_pending;
};

// Keeps Qt's idea of where each of this program's framed top-level windows
// lies true to the X server's (see Win32Windows.cpp); the layer's start calls
// it in every GUI program. Nothing without X11; a second call changes nothing.
void Win32FollowTopLevelPlaces();
