#include "Win32X11.h"

#include <QGuiApplication>
#include <QSet>
#include <qpa/qplatformnativeinterface.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

namespace win32x11 {
namespace {

bool onXcb()
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) &&
           QGuiApplication::platformName() == QLatin1String("xcb");
}

xcb_connection_t *connection()
{
    if (!onXcb())
        return nullptr;
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    return native ? static_cast<xcb_connection_t *>(native->nativeResourceForIntegration("connection")) : nullptr;
}

xcb_window_t rootOf(xcb_connection_t *c)
{
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
    std::free(r);
    return a;
}

QByteArray property(xcb_connection_t *c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type)
{
    xcb_get_property_reply_t *r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, type, 0, 4096), nullptr);
    QByteArray value;
    if (r && r->type != XCB_ATOM_NONE)
        value = QByteArray(static_cast<const char *>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
    std::free(r);
    return value;
}

std::vector<xcb_window_t> children(xcb_connection_t *c, xcb_window_t w, xcb_window_t *parent = nullptr)
{
    std::vector<xcb_window_t> list;
    xcb_query_tree_reply_t *r = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
    if (r) {
        const xcb_window_t *kids = xcb_query_tree_children(r);
        list.assign(kids, kids + xcb_query_tree_children_length(r));
        if (parent)
            *parent = r->parent;
    }
    std::free(r);
    return list;
}

bool checked(xcb_connection_t *c, xcb_void_cookie_t cookie)
{
    xcb_generic_error_t *e = xcb_request_check(c, cookie);
    std::free(e);
    return e == nullptr;
}

bool matches(xcb_connection_t *c, xcb_window_t w, const QByteArray *windowClass, const QByteArray *title)
{
    if (title) {
        QByteArray name = property(c, w, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"));
        if (name.isNull())
            name = property(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
        if (name != *title)
            return false;
    }
    if (windowClass) {
        // WM_CLASS is "instance\0class\0".
        const QList<QByteArray> parts = property(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING).split('\0');
        if (!parts.contains(*windowClass))
            return false;
    }
    return true;
}

}

bool available()
{
    return connection() != nullptr;
}

bool windowExists(uint32_t window)
{
    xcb_connection_t *c = connection();
    if (!c || !window)
        return false;
    xcb_get_window_attributes_reply_t *r =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    std::free(r);
    return r != nullptr;
}

uint32_t windowPid(uint32_t window)
{
    xcb_connection_t *c = connection();
    if (!c || !window)
        return 0;
    const QByteArray v = property(c, window, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL);
    if (v.size() < 4)
        return 0;
    uint32_t pid = 0;
    std::memcpy(&pid, v.constData(), 4);
    return pid;
}

uint32_t findTopLevel(const QByteArray *windowClass, const QByteArray *title)
{
    xcb_connection_t *c = connection();
    if (!c)
        return 0;
    const xcb_window_t root = rootOf(c);
    // Managed windows first (a window manager reparents them into frames),
    // then the root's own children.
    std::vector<xcb_window_t> candidates;
    const QByteArray managed = property(c, root, atom(c, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
    for (int i = 0; i + 4 <= managed.size(); i += 4) {
        xcb_window_t w;
        std::memcpy(&w, managed.constData() + i, 4);
        candidates.push_back(w);
    }
    const std::vector<xcb_window_t> top = children(c, root);
    candidates.insert(candidates.end(), top.begin(), top.end());
    for (xcb_window_t w : candidates) {
        if (matches(c, w, windowClass, title))
            return w;
    }
    return 0;
}

namespace {

bool managedByWindowManager(xcb_connection_t *c, xcb_window_t window)
{
    // WM_STATE, set by the manager while it manages a window; Withdrawn (0)
    // once it let the window go (ICCCM 4.1.3.1).
    const QByteArray state = property(c, window, atom(c, "WM_STATE"), XCB_ATOM_ANY);
    if (state.size() < 4)
        return false;
    uint32_t value = 0;
    std::memcpy(&value, state.constData(), 4);
    return value != 0;
}

int mapState(xcb_connection_t *c, xcb_window_t window)
{
    xcb_get_window_attributes_reply_t *r =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    const int state = r ? r->map_state : XCB_MAP_STATE_UNMAPPED;
    std::free(r);
    return state;
}

// Takes a top-level window away from the window manager as ICCCM 4.1.4 asks
// (unmapped, and a synthetic UnmapNotify to the root) and waits, bounded,
// until the manager has let it go: out of its frame, back on the root.
void withdraw(xcb_connection_t *c, xcb_window_t window)
{
    const xcb_window_t root = rootOf(c);
    xcb_unmap_window(c, window);
    xcb_unmap_notify_event_t ev;
    std::memset(&ev, 0, sizeof(ev));
    ev.response_type = XCB_UNMAP_NOTIFY;
    ev.event = root;
    ev.window = window;
    ev.from_configure = 0;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&ev));
    xcb_flush(c);
    for (int i = 0; i < 200; ++i) {
        xcb_window_t parent = 0;
        children(c, window, &parent);
        if (parent == root && !managedByWindowManager(c, window))
            return;
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

// Whether the window lies in a frame of the window manager's (the manager
// that names itself on the root window made the window's top-level
// ancestor), also while the manager is still taking it in and has not yet
// marked it managed.
bool framedByWindowManager(xcb_connection_t *c, xcb_window_t window)
{
    const xcb_window_t root = rootOf(c);
    const QByteArray check = property(c, root, atom(c, "_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW);
    if (check.size() < 4)
        return false;
    xcb_window_t manager = 0;
    std::memcpy(&manager, check.constData(), 4);
    xcb_window_t top = window;
    for (;;) {
        xcb_window_t parent = 0;
        children(c, top, &parent);
        if (!parent)
            return false;
        if (parent == root)
            break;
        top = parent;
    }
    const uint32_t mask = xcb_get_setup(c)->resource_id_mask;
    return top != window && (top & ~mask) == (manager & ~mask);
}

// Windows of other programs that this program made override-redirect while
// it holds them in windows of its own.
QSet<uint32_t> &keptFromManager()
{
    static QSet<uint32_t> windows;
    return windows;
}

void setOverrideRedirect(xcb_connection_t *c, xcb_window_t window, bool bOn)
{
    const uint32_t value = bOn ? 1 : 0;
    xcb_change_window_attributes(c, window, XCB_CW_OVERRIDE_REDIRECT, &value);
}

// Takes a window away from the window manager before it goes into another
// window: out of the manager's frame (withdrawn, and waited for) when the
// manager has it; and, for another program's window, override-redirect, so
// that a manager that comes late to a map request its program made on the
// root window (a busy machine) leaves it where it lies by then instead of
// framing it. True when it was withdrawn: it lies unmapped on the root now.
bool takeFromWindowManager(xcb_connection_t *c, xcb_window_t window)
{
    if (!sameClient(window, xcb_get_setup(c)->resource_id_base) && !keptFromManager().contains(window)) {
        xcb_get_window_attributes_reply_t *r =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
        if (r && !r->override_redirect) {
            setOverrideRedirect(c, window, true);
            keptFromManager().insert(window);
        }
        std::free(r);
    }
    if (!managedByWindowManager(c, window) && !framedByWindowManager(c, window))
        return false;
    withdraw(c, window);
    return true;
}

// A window put back on the root window is the manager's again once its
// program shows it there.
void returnToWindowManager(xcb_connection_t *c, xcb_window_t window)
{
    if (keptFromManager().remove(window))
        setOverrideRedirect(c, window, false);
}

} // namespace

bool keepFromWindowManager(uint32_t window)
{
    xcb_connection_t *c = connection();
    if (!c || !windowExists(window))
        return false;
    // A window the manager had was shown by its program: it stays shown,
    // mapped inside the hidden holder, where nobody sees it. Its program
    // counts it shown there and paints it at each size it is given (Qt 5
    // does not repaint a window resized while it is unmapped once it is
    // shown again: it puts back the picture of the old size).
    const uint32_t holder = takeFromWindowManager(c, window) ? hiddenHolder() : 0;
    if (holder && checked(c, xcb_reparent_window_checked(c, window, holder, 0, 0)))
        xcb_map_window(c, window);
    xcb_flush(c);
    return true;
}

bool reparent(uint32_t window, uint32_t parent, uint32_t *oldParent)
{
    xcb_connection_t *c = connection();
    if (!c || !windowExists(window))
        return false;
    const xcb_window_t root = rootOf(c);
    xcb_window_t previous = 0;
    children(c, window, &previous);
    // A window the manager manages lies in a frame of the manager's; taken
    // from there behind its back, the manager would put it back, frame it
    // anew or keep stacking it. It is withdrawn first, and shown again in its
    // new place when it was shown.
    bool bRemap = false;
    const bool bToRoot = !parent || parent == root;
    const bool bWasMapped = mapState(c, window) != XCB_MAP_STATE_UNMAPPED;
    if (bToRoot ? managedByWindowManager(c, window) : takeFromWindowManager(c, window)) {
        if (bToRoot)
            withdraw(c, window);
        bRemap = bWasMapped;
        previous = root;
    }
    if (bToRoot)
        returnToWindowManager(c, window);
    *oldParent = previous;
    if (!checked(c, xcb_reparent_window_checked(c, window, parent ? parent : root, 0, 0)))
        return false;
    if (bRemap && parent && parent != root)
        xcb_map_window(c, window);
    xcb_flush(c);
    return true;
}

uint32_t parentOf(uint32_t window)
{
    xcb_connection_t *c = connection();
    if (!c || !window)
        return 0;
    xcb_window_t parent = 0;
    children(c, window, &parent);
    if (!parent || parent == rootOf(c) || managedByWindowManager(c, window))
        return 0;
    return parent;
}

bool giveBack(uint32_t window, uint32_t holder)
{
    xcb_connection_t *c = connection();
    if (!c || !windowExists(window))
        return false;
    const bool bToRoot = !holder || !windowExists(holder);
    // A window mapped as it goes onto the root window is mapped there anew:
    // a window manager would take that map request and frame the window.
    if (bToRoot)
        xcb_unmap_window(c, window);
    returnToWindowManager(c, window);
    if (!checked(c, xcb_reparent_window_checked(c, window, bToRoot ? rootOf(c) : holder, 0, 0)))
        return false;
    if (!bToRoot)
        xcb_map_window(c, window);
    xcb_flush(c);
    return true;
}

namespace {

// The process of the client whose resource id this is, as the server knows
// it; 0 when unknown. The server reads the client from the id's own bits:
// the id need not name anything that exists.
uint32_t clientPid(xcb_connection_t *c, uint32_t resource)
{
    const xcb_query_extension_reply_t *ext = xcb_get_extension_data(c, &xcb_res_id);
    if (!ext || !ext->present)
        return 0;
    // The server answers with the process it learnt from the connection, or
    // nothing when it cannot tell.
    xcb_res_client_id_spec_t spec;
    spec.client = resource;
    spec.mask = XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID;
    xcb_res_query_client_ids_reply_t *r =
        xcb_res_query_client_ids_reply(c, xcb_res_query_client_ids(c, 1, &spec), nullptr);
    uint32_t pid = 0;
    if (r) {
        for (xcb_res_client_id_value_iterator_t it = xcb_res_query_client_ids_ids_iterator(r); it.rem;
             xcb_res_client_id_value_next(&it)) {
            if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) && it.data->length >= 4)
                pid = *xcb_res_client_id_value_value(it.data);
        }
    }
    std::free(r);
    return pid;
}

}

uint32_t creatorPid(uint32_t window)
{
    xcb_connection_t *c = connection();
    if (!c || !windowExists(window))
        return 0;
    return clientPid(c, window);
}

uint32_t ownClientPid()
{
    xcb_connection_t *c = connection();
    return c ? clientPid(c, xcb_get_setup(c)->resource_id_base) : 0;
}

bool sameClient(uint32_t first, uint32_t second)
{
    xcb_connection_t *c = connection();
    if (!c || !first || !second)
        return false;
    // Every id a client makes lies in the range the server gave it: the bits
    // outside the mask are the client's.
    const uint32_t mask = xcb_get_setup(c)->resource_id_mask;
    return (first & ~mask) == (second & ~mask);
}

bool ownClient(uint32_t window)
{
    xcb_connection_t *c = connection();
    return c && window && sameClient(window, xcb_get_setup(c)->resource_id_base);
}

void flush()
{
    if (xcb_connection_t *c = connection())
        xcb_flush(c);
}

bool moveResize(uint32_t window, bool move, int x, int y, bool resize, int width, int height)
{
    xcb_connection_t *c = connection();
    if (!c || !window)
        return false;
    uint16_t mask = 0;
    uint32_t values[4];
    int n = 0;
    if (move) {
        mask |= XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y;
        values[n++] = uint32_t(x);
        values[n++] = uint32_t(y);
    }
    if (resize) {
        mask |= XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT;
        values[n++] = uint32_t(width > 0 ? width : 1);
        values[n++] = uint32_t(height > 0 ? height : 1);
    }
    if (!mask)
        return windowExists(window);
    return checked(c, xcb_configure_window_checked(c, window, mask, values));
}

bool restack(uint32_t window, int stack, int above)
{
    xcb_connection_t *c = connection();
    if (!c || !windowExists(window))
        return false;
    if (above >= 0) {
        // The window manager's "above" state, asked for as EWMH says.
        xcb_client_message_event_t ev;
        std::memset(&ev, 0, sizeof(ev));
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = window;
        ev.type = atom(c, "_NET_WM_STATE");
        ev.data.data32[0] = above ? 1 : 0;
        ev.data.data32[1] = atom(c, "_NET_WM_STATE_ABOVE");
        ev.data.data32[3] = 1;
        xcb_send_event(c, 0, rootOf(c),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&ev));
    }
    if (stack) {
        const uint32_t mode = stack == 1 ? XCB_STACK_MODE_ABOVE : XCB_STACK_MODE_BELOW;
        xcb_configure_window(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &mode);
    }
    xcb_flush(c);
    return true;
}

bool stackBelow(uint32_t window, uint32_t sibling)
{
    xcb_connection_t *c = connection();
    if (!c || !windowExists(window) || !windowExists(sibling))
        return false;
    // The manager stacks the frames of the windows it manages: it is asked,
    // by EWMH's _NET_RESTACK_WINDOW where it supports it, else by the
    // synthetic ConfigureRequest of ICCCM 4.1.5 (a request of our own would
    // name a window that is no sibling).
    if (managedByWindowManager(c, window)) {
        const xcb_window_t root = rootOf(c);
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        const QByteArray supported = property(c, root, atom(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM);
        const xcb_atom_t restack = atom(c, "_NET_RESTACK_WINDOW");
        bool bRestack = false;
        for (int i = 0; i + 4 <= supported.size() && !bRestack; i += 4) {
            xcb_atom_t a;
            std::memcpy(&a, supported.constData() + i, 4);
            bRestack = a == restack;
        }
        if (bRestack) {
            xcb_client_message_event_t ev;
            std::memset(&ev, 0, sizeof(ev));
            ev.response_type = XCB_CLIENT_MESSAGE;
            ev.format = 32;
            ev.window = window;
            ev.type = restack;
            ev.data.data32[0] = 2; // a request on the user's behalf, as a pager makes it
            ev.data.data32[1] = sibling;
            ev.data.data32[2] = XCB_STACK_MODE_BELOW;
            xcb_send_event(c, 0, root, mask, reinterpret_cast<const char *>(&ev));
        } else {
            xcb_configure_request_event_t ev;
            std::memset(&ev, 0, sizeof(ev));
            ev.response_type = XCB_CONFIGURE_REQUEST;
            ev.stack_mode = XCB_STACK_MODE_BELOW;
            ev.parent = root;
            ev.window = window;
            ev.sibling = sibling;
            ev.value_mask = XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE;
            xcb_send_event(c, 0, root, mask, reinterpret_cast<const char *>(&ev));
        }
        xcb_flush(c);
        return true;
    }
    xcb_window_t parent = 0;
    children(c, window, &parent);
    xcb_window_t above = sibling;
    for (;;) {
        xcb_window_t up = 0;
        children(c, above, &up);
        if (up == parent)
            break;
        if (!up)
            return false;
        above = up;
    }
    // Override-redirect, embedded or no manager at all: stacked as asked.
    const uint32_t values[] = {above, XCB_STACK_MODE_BELOW};
    return checked(c, xcb_configure_window_checked(c, window,
                                                   XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values));
}

bool embedded(uint32_t window)
{
    xcb_connection_t *c = connection();
    if (!c || !windowExists(window))
        return false;
    xcb_window_t parent = 0;
    children(c, window, &parent);
    // A manager marks the windows it manages with WM_STATE (ICCCM 4.1.3.1).
    return parent && parent != rootOf(c) && !managedByWindowManager(c, window);
}

uint32_t topLevelOf(uint32_t window)
{
    xcb_connection_t *c = connection();
    if (!c || !window)
        return 0;
    const xcb_window_t root = rootOf(c);
    xcb_window_t w = window;
    for (;;) {
        xcb_window_t parent = 0;
        xcb_query_tree_reply_t *r = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
        if (!r)
            return 0;
        parent = r->parent;
        std::free(r);
        if (!parent || parent == root)
            return w;
        w = parent;
    }
}

bool watchStructure(uint32_t window)
{
    xcb_connection_t *c = connection();
    if (!c || !window)
        return false;
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    return checked(c, xcb_change_window_attributes_checked(c, window, XCB_CW_EVENT_MASK, &mask));
}

bool rootPosition(uint32_t window, int *x, int *y)
{
    xcb_connection_t *c = connection();
    if (!c || !window)
        return false;
    xcb_translate_coordinates_reply_t *r =
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, rootOf(c), 0, 0), nullptr);
    if (!r)
        return false;
    *x = r->dst_x;
    *y = r->dst_y;
    std::free(r);
    return true;
}

bool setMapped(uint32_t window, bool mapped)
{
    xcb_connection_t *c = connection();
    if (!c || !window)
        return false;
    return checked(c, mapped ? xcb_map_window_checked(c, window) : xcb_unmap_window_checked(c, window));
}

bool sync()
{
    xcb_connection_t *c = connection();
    if (!c)
        return false;
    xcb_get_input_focus_reply_t *r = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    std::free(r);
    return r != nullptr;
}

bool mapped(uint32_t window)
{
    xcb_connection_t *c = connection();
    return c && window && mapState(c, window) != XCB_MAP_STATE_UNMAPPED;
}

bool viewable(uint32_t window)
{
    xcb_connection_t *c = connection();
    return c && window && mapState(c, window) == XCB_MAP_STATE_VIEWABLE;
}

bool size(uint32_t window, int *width, int *height)
{
    xcb_connection_t *c = connection();
    if (!c || !window)
        return false;
    xcb_get_geometry_reply_t *r = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    if (!r)
        return false;
    *width = r->width;
    *height = r->height;
    std::free(r);
    return true;
}

bool expose(uint32_t window, int x, int y, int width, int height)
{
    xcb_connection_t *c = connection();
    if (!c || !window)
        return false;
    return checked(c, xcb_clear_area_checked(c, 1, window, int16_t(x), int16_t(y), uint16_t(width),
                                             uint16_t(height)));
}

uint32_t hiddenHolder()
{
    xcb_connection_t *c = connection();
    if (!c)
        return 0;
    // One display per process: the holder lives as long as Qt's connection,
    // as the windows inside it must (a destroyed window takes its children).
    static xcb_window_t s_holder = XCB_WINDOW_NONE;
    if (s_holder == XCB_WINDOW_NONE) {
        const xcb_window_t holder = xcb_generate_id(c);
        const uint32_t overrideRedirect = 1;
        if (!checked(c, xcb_create_window_checked(c, XCB_COPY_FROM_PARENT, holder, rootOf(c), 0, 0, 1, 1, 0,
                                                  XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                                                  XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect)))
            return 0;
        s_holder = holder;
    }
    return s_holder;
}

int compositingManager()
{
    xcb_connection_t *c = connection();
    QPlatformNativeInterface *native = c ? QGuiApplication::platformNativeInterface() : nullptr;
    if (!native)
        return -1;
    // One display per process: the atom is looked up once.
    static xcb_atom_t s_selection = XCB_ATOM_NONE;
    if (s_selection == XCB_ATOM_NONE) {
        const int screen = int(reinterpret_cast<qintptr>(native->nativeResourceForIntegration("x11screen")));
        s_selection = atom(c, ("_NET_WM_CM_S" + QByteArray::number(screen)).constData());
    }
    if (s_selection == XCB_ATOM_NONE)
        return 0;
    xcb_get_selection_owner_reply_t *r =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, s_selection), nullptr);
    const bool owned = r && r->owner != XCB_WINDOW_NONE;
    std::free(r);
    return owned ? 1 : 0;
}

int capsLock()
{
    if (!onXcb())
        return -1;
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    Display *dpy = native ? static_cast<Display *>(native->nativeResourceForIntegration("display")) : nullptr;
    if (!dpy)
        return -1;
    XkbStateRec state;
    if (XkbGetState(dpy, XkbUseCoreKbd, &state) != Success)
        return -1;
    return (state.locked_mods & LockMask) ? 1 : 0;
}

}
