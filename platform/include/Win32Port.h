#pragma once
// Extensions of our Win32 layer that have no Windows counterpart: the choices
// the Linux port makes, one helper each, so every caller makes them alike.
//
// Environment:
//   VELORN_WIN32_RUNTIME_DIR      folder of the message ports, the window
//                                 registry, the per-user named mutexes and
//                                 the one-shot pages (default
//                                 $XDG_RUNTIME_DIR/velorn-win32, else
//                                 <temporary folder>/velorn-win32-<uid>;
//                                 always mode 0700). A usual folder that is
//                                 not the user's own gives way to a private
//                                 one beside it, set here for the children.
//   VELORN_SENDMESSAGE_TIMEOUT_MS default bound of SendMessage (5000)
//   VELORN_MUTEX_TEST_SCOPE       for tests that run several instances side by
//                                 side: named mutexes of processes with
//                                 different values never meet (unset: one
//                                 scope for everyone)
//
// Window handles are unique between processes only on X11 (xcb, also under
// Xvfb). The offscreen platform numbers its windows 1, 2, 3 ... in every
// process: there a message reaches the process's own window of that number
// first, so tests that pass messages between two processes need a display.

#include <functional>
#include <string>

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

class QUrl;
class QPoint;
class QWidget;
struct HWND__;
typedef HWND__ *HWND;

// A QProcess whose program keeps only its standard channels: every other
// descriptor of this process is closed as the program starts. Libraries the
// programs load (the web engine above all) open theirs without close-on-exec,
// and a started module must not hold our sockets, pipes and files.
class Win32ChildProcess : public QProcess
{
public:
    explicit Win32ChildProcess(QObject *parent = nullptr);

    // One descriptor of this process that the next program started gets as
    // well, under the same number (a channel made for it alone: the module
    // secrets' pipe); -1 for none. It must stay open until start() returned.
    void setInheritedDescriptor(int fd) { m_nInheritedFd = fd; }

protected:
    void setupChildProcess() override;

private:
    int m_nDescriptorLimit;
    int m_nInheritedFd = -1;
};

// Starts a program detached (it outlives us, nobody waits for it), with the
// same rule: only the standard channels are passed on, and inheritedFd (when
// not -1) under its own number. An empty environment means this process's
// own. *pid is the started program's process. False, logged, when it could
// not be started.
bool Win32StartDetached(const QString &program, const QStringList &arguments,
                        const QString &workingDirectory = QString(),
                        const QProcessEnvironment &environment = QProcessEnvironment(), qint64 *pid = nullptr,
                        int inheritedFd = -1);

// ShellExecute's "open" of a program, with an environment of the caller's
// (empty: this process's own) and a descriptor handed on as
// Win32StartDetached does: the same rules (only a program inside the program
// folder, the parameter text split as Windows does, no shell, detached).
// *pid is the started program's process. False, logged, when refused or not
// started.
bool Win32OpenProgram(const QString &program, const QString &parameters, const QProcessEnvironment &environment,
                      int inheritedFd = -1, qint64 *pid = nullptr);

// The process that holds a machine-wide named mutex ("Global\\..."), as the
// kernel tells whoever connects to the holder's socket: the process that made
// the socket listen, which need not be the one holding it now (it may have
// handed the socket on and ended). Its name and program file are the other
// side's choice: show them through Win32PrintableText.
struct Win32MutexHolder {
    qint64 pid = 0;      // the process that took the lock; 0 once it has ended
    qint64 uid = -1;     // its user, as the kernel recorded it
    QString name;        // the kernel's name of the process (any user may read it)
    QString executable;  // its program file, where this user may look; else empty
    bool ended = false;  // the process that took the lock has ended: no pid, name or program
    bool silent = false; // the name is bound by something that does not answer
};

// Who holds the named mutex: true with its process when the holder answers;
// false when the name is free or its holder does not answer (silent set).
bool Win32MutexHolderOf(const QString &name, Win32MutexHolder *holder);

// Text another process chose (a process name, a program path) as a log line
// or a message box may show it: control, format and separator characters
// (a newline above all) are written as \n, \t or \x{hex}, and a backslash
// as two, so that nothing it holds can start a line of its own.
QString Win32PrintableText(const QString &text);

// Why the last CreateMutex of this thread returned no handle (the system's
// reason); empty after one that returned a handle.
QString Win32LastMutexFailure();

// Bound in milliseconds after which SendMessage gives up and returns 0;
// returns the previous bound. Affects the calling process only.
int Win32SetSendMessageTimeout(int milliseconds);
int Win32SendMessageTimeout();

// The user's private runtime folder (mode 0700, the user's own, never a
// link; see VELORN_WIN32_RUNTIME_DIR), made on first use: the place for a
// program's per-user sockets that no other user may take first. Empty when
// no such folder can be had.
QString Win32RuntimeFolder();

// Whether this process receives window messages: false when its message
// port could not be opened (for example a runtime folder that is not
// private to the user). Without it no other process can report to us.
bool Win32MessagePortReady();

// Absolute path of a stand-in for a Windows system program ("taskkill",
// "tasklist"), so a QProcess can start it: the stand-ins are built into the
// program folder (build/dist/); the program's own folder and its parents are
// searched first. Returns the name unchanged when no stand-in exists.
QString Win32SystemProgram(const QString &name);

// A path as stored or received (possibly with "\\") in the form used inside
// the programs: every "\\" becomes "/".
QString Win32InputPath(const QString &path);
std::string Win32InputPath(const std::string &path);

// Splits a Windows command line (ShellExecute parameters, a command line of
// one string) into arguments by the Windows rules: blanks separate, double
// quotes group, backslashes escape only before a double quote.
QStringList Win32SplitCommandLine(const QString &commandLine);

// A name of a process image that the system program stand-ins and callers
// accept: [A-Za-z0-9._-]+ (nothing a shell or a wildcard could read).
bool Win32IsSafeImageName(const QString &name);

// Whether a redirect from one address to the next may be followed: only to
// http or https, and an address asked for over https never continues over
// plain http (each hop is checked like the first address).
bool Win32RedirectAllowed(const QUrl &from, const QUrl &to);

// Opens an address that carries a secret (a session token in its query) in
// the desktop browser without putting it on any argument vector, which every
// local user can read: a one-shot page in the user's private runtime folder
// (mode 0600) sends the browser on to url, and the browser is given only the
// page's path. The page is removed nLifetimeMs later, when this process ends
// normally, or by the next program that finds its process gone. False when
// no page could be written or no desktop program took it (logged).
bool Win32OpenUrlThroughPage(const QUrl &url, int nLifetimeMs = 60000);

// Shows the top-level window of a module that a host program embeds (Velorn
// takes a module's window into its tab page) only once it lies inside the
// host: fnShow runs at once when the window is already inside another
// program's window or there is no X11, else when the host takes it in (the
// last request counts). On X11 a top-level window that is mapped even once
// is taken over by the window manager (framed, stacked, placed, focused),
// and embedding it afterwards races with the manager, who may keep it or
// put it back on the desktop.
void Win32ShowWhenEmbedded(QWidget *pWindow, std::function<void()> fnShow);

// Shows a module's top-level window that its host has not taken in yet
// inside a private window that is never mapped, and has Qt paint its whole
// first frame there, so that the host's first showing of it costs no more
// than a later one. The host takes the window from there as from anywhere.
// False (nothing done) without X11, or when the window is already shown or
// inside another window.
bool Win32PrePaintHidden(QWidget *pWindow);

// For a top-level window that another program is about to show (a module's
// window inside its host's page, which the host maps once it has told the
// module): what has changed in its widgets is painted now and has reached
// the X server when this returns, and from then until the server shows the
// window nothing more is drawn into it, so that no part of a picture (a
// clock ticking meanwhile) comes before the rest; once shown, what changed
// meanwhile is painted and the whole window put on the screen at once. The
// host's showing thus brings the window as it is, in one picture. Without
// X11 the painting alone.
void Win32ReadyForShowing(QWidget *pWindow);

// Readies a window container inside a page that is not shown yet, so that
// the page's first showing costs no more than a later one. Qt takes the
// contained window into the container's own window, and maps the
// container's window, only once the container is first shown, each with a
// round trip to the X server; here both are done ahead, inside the page's
// window, which stays unmapped, so that nothing reaches the screen. False
// (nothing done) without X11, or for a container that is shown already.
bool Win32ReadyHiddenContainer(QWidget *pContainer);

// The process whose X connection created the window, as the X server knows
// it from the connection itself (the X-Resource extension; for a local
// connection its peer credentials): unlike the window's _NET_WM_PID or the
// message layer's registry, nothing the window's owner states. 0 when the
// window is gone, without X11, or when the server cannot tell (a connection
// from another machine, a server without X-Resource 1.2).
qint64 Win32WindowCreatorProcessId(HWND hWnd);

// Whether hWnd may be taken as the window of process pid, which reported it
// as its own over a channel only that process holds (a message the kernel
// says it sent: a child this program started, known by its pid). The report
// decides; the X server can only refuse it where it speaks of this
// program's processes: hWnd must exist and be none of this program's own
// windows, and where the server's process ids are ours (it names this
// process for this program's connection; not in a pid namespace the server
// does not share, nor on a forwarded display) it must name pid as the
// window's maker.
bool Win32IsReportedWindowOf(HWND hWnd, qint64 pid);

// Whether two windows were made by one X connection (one program), from
// their ids alone: true wherever the programs run, unlike comparing the
// process ids the X server names.
bool Win32SameWindowClient(HWND hFirst, HWND hSecond);

// Says which process owns another program's window, as this program knows
// it from what it was handed rather than from the runtime folder: the
// parent's window given on its command line, a window a child reported over
// its own channel. Messages to hWnd then go to that process only (to none
// once it has ended), and GetWindowThreadProcessId names it, whatever the
// folder's entry of the window says: any program of the user can rewrite
// that entry. pid 0 forgets it.
void Win32SetWindowProcess(HWND hWnd, qint64 pid);

// Takes another program's window away from the window manager before this
// program takes it into a window of its own (a module's window into a window
// container). A program that showed its window on the desktop has it framed
// by the manager, or about to be: taken behind the manager's back, the window
// is unmapped, put back on the root window or framed again by the manager as
// it comes to what it was told (late on a busy machine). A framed or managed
// window is withdrawn as ICCCM asks and waited for (bounded) until the
// manager has let it go, and the window is made override-redirect, which a
// manager leaves alone, until it is given back. Nothing happens to a window
// no manager has heard of, beyond that mark. False when the window is gone or
// there is no X11.
bool Win32KeepFromWindowManager(HWND hWnd);

// Gives another program's window that this program took into one of its own
// windows (a module's window in a window container) back to hHolder, the
// window it lay in before (GetParent), or to the root window when hHolder is
// null or gone: the X server destroys every window inside a destroyed one,
// so a host gives it back before the window that holds it goes. Back on the
// root window it is unmapped first, so that no window manager takes it over;
// inside its holder it is mapped, as it was there. This program's own
// wrapper of it (QWindow::fromWinId) is hidden, so that the container's end
// changes nothing more. A window kept from the window manager is no longer
// override-redirect. False when the window is gone or there is no X11.
bool Win32GiveBackWindow(HWND hWnd, HWND hHolder);

// Where the window manager's frame of a top-level window lies on the screen
// now, as the X server has it; false while the window lies in no frame (not
// managed yet, no manager) or there is no X11.
bool Win32ManagerFramePosition(QWidget *pWindow, QPoint *pPos);

// Where a point of the widget lies on the screen. Unlike mapToGlobal it asks
// the X server, so it is right also while the widget's window lies inside
// another program's window (a module's window embedded by its host), of
// which Qt knows nothing; mapToGlobal without X11.
QPoint Win32ScreenPosition(const QWidget *pWidget, const QPoint &pos);

// Whether translucent windows are blended with what lies behind them: on
// X11 only while a compositing manager runs (asked of the display each
// time); elsewhere (offscreen, Wayland) always.
bool Win32TranslucencyBlended();

// Keeps pHelper, a window no window manager manages (override-redirect: a
// backdrop, a shadow), directly below pOwner's top-level window in the
// stacking order, below the manager's frame of it: whenever the manager
// restacks or moves that frame, pHelper follows at once. Nothing else stacks
// such a window; the owner's program restacks it itself when it raises or
// shows either window.
void Win32KeepBelow(QWidget *pHelper, QWidget *pOwner);
