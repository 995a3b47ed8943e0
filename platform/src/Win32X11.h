#pragma once
// The X11 side of the window functions, through Qt's own xcb connection.
// Every function fails (false / 0 / -1) when the program does not run on xcb.

#include <QByteArray>
#include <cstdint>

namespace win32x11 {

bool available();
bool windowExists(uint32_t window);
// _NET_WM_PID of the window, 0 when unknown.
uint32_t windowPid(uint32_t window);
// A top-level window with that title (null: any) whose WM_CLASS holds the
// class (null: any class).
uint32_t findTopLevel(const QByteArray *windowClass, const QByteArray *title);
// Previous parent in *oldParent (the root window for a top-level one).
// Taken from the window manager first (keepFromWindowManager) when the new
// parent is not the root window.
bool reparent(uint32_t window, uint32_t parent, uint32_t *oldParent);
// Takes window from the window manager before this program puts it into a
// window of its own: withdrawn when the manager frames or manages it, and,
// when it is another program's, override-redirect until it is given back or
// put on the root window again (a manager leaves such windows alone, also a
// map request of theirs it comes to late). False when the window is gone.
bool keepFromWindowManager(uint32_t window);
// The window that window lies in; 0 when it lies on the root window or in a
// window manager's frame, or is gone.
uint32_t parentOf(uint32_t window);
// Puts window into holder (0: the root window, unmapped first) and maps it
// there when holder is given; no window manager is asked or waited for. A
// window kept from the manager is its own program's again.
bool giveBack(uint32_t window, uint32_t holder);
// The process id of the client that created window, as the server knows it
// (X-Resource); 0 when unknown.
uint32_t creatorPid(uint32_t window);
// The process id the server knows for this program's own connection (it
// need not be ours: the server's pid namespace, a forwarding program).
uint32_t ownClientPid();
// Whether two ids were made by one client (one X connection).
bool sameClient(uint32_t first, uint32_t second);
// Whether this program's own connection made the window.
bool ownClient(uint32_t window);
// Sends what this program has asked of the server so far.
void flush();
bool moveResize(uint32_t window, bool move, int x, int y, bool resize, int width, int height);
// stack: 0 leave, 1 raise, 2 lower; above: -1 leave, 0 clear, 1 set.
bool restack(uint32_t window, int stack, int above);
// Places window directly below sibling in the stacking order. Stacking is
// among the children of one parent: a sibling that lies deeper (a top-level
// window that a window manager keeps in a frame of its own) stands for its
// ancestor among window's siblings.
bool stackBelow(uint32_t window, uint32_t sibling);
// Whether window lies inside another program's window: its parent is not the
// root, and no window manager manages it (a manager's frame is a parent too).
bool embedded(uint32_t window);
// The ancestor of window that is a child of the root: a window manager's
// frame of a managed window, the window itself otherwise (0 when unknown).
uint32_t topLevelOf(uint32_t window);
// Asks for the events that tell how window is moved and restacked
// (StructureNotify), replacing what this program asked of it before: only
// for another program's window (a window manager's frame); false when the
// window is gone.
bool watchStructure(uint32_t window);
// Where the window lies on the screen, as the server has it now.
bool rootPosition(uint32_t window, int *x, int *y);
bool setMapped(uint32_t window, bool mapped);
// Once the server answers, it has carried out every request sent before.
bool sync();
// Whether the window is mapped (viewable or not), as the server has it now.
bool mapped(uint32_t window);
// Whether it is mapped and every window it lies in is too: on the screen.
bool viewable(uint32_t window);
bool size(uint32_t window, int *width, int *height);
bool expose(uint32_t window, int x, int y, int width, int height);
// A window of this program's on the root that is never mapped and that no
// window manager manages (override-redirect), made on first use and kept as
// long as the connection: a window mapped inside it counts as mapped for its
// program but is never viewable, and no manager hears of it. 0 when it
// cannot be made.
uint32_t hiddenHolder();
// Whether a compositing manager owns the selection "_NET_WM_CM_S<screen>";
// -1 without X11.
int compositingManager();
// 1 when caps lock is on, 0 when off, -1 when unknown.
int capsLock();

}
