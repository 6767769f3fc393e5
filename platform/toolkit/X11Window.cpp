/*
 * Talks to the X server over the XCB connection Qt already holds, for what the toolkit needs
 * beyond QWidget: window-manager hints, exact titles, the active window, the keyboard focus and
 * the unmapping of windows. Most calls take the same path: connection() finds the connection,
 * windowOf() the current X window and atomsFor() the interned atoms, and a missing one ends the
 * call quietly with nothing done or an empty answer. The watch functions select events on the root
 * or on single windows; the caller's native event filter then hands each event to the matching
 * test. Those that change a window or ask the window manager flush themselves, so nothing waits
 * for Qt's event loop. The launch values are plain globals, zero until noteLaunchTime() has run.
 */
#include "X11Window.h"

#include "platform/shell/StartedWith.h"

#include <QGuiApplication>
#include <QRect>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

namespace platform::x11 {
namespace {

// The EWMH atoms and the one Motif atom, interned once per connection: a
// title write then costs no round trip.
struct Atoms {
    xcb_ewmh_connection_t ewmh{};
    xcb_atom_t motifWmHints = XCB_ATOM_NONE;
    xcb_atom_t wmState = XCB_ATOM_NONE;
    int screen = 0;
    // True once the EWMH atoms are there; without them atomsFor() hands out nothing. The two atoms
    // above may still be missing then, so their users compare them with XCB_ATOM_NONE first.
    bool ok = false;

    explicit Atoms(xcb_connection_t* c) {
        // All the intern requests go out before the first reply is read, so the whole set costs
        // about one round trip rather than one for each atom. The call that collects the replies
        // also frees the cookies.
        xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(c, &ewmh);
        static const char motif[] = "_MOTIF_WM_HINTS";
        static const char state[] = "WM_STATE";
        const auto motifCookie = xcb_intern_atom(c, 0, sizeof motif - 1, motif);
        const auto stateCookie = xcb_intern_atom(c, 0, sizeof state - 1, state);
        ok = xcb_ewmh_init_atoms_replies(&ewmh, cookies, nullptr) != 0;
        for (auto [cookie, atom] :
             {std::pair{motifCookie, &motifWmHints}, std::pair{stateCookie, &wmState}}) {
            if (xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr)) {
                *atom = reply->atom;
                std::free(reply);
            }
        }
        // The screen Qt connected to, as DISPLAY names it.
        char* host = nullptr;
        int display = 0;
        // Zero means the display name could not be parsed. A name like ":0.1" gives screen 1; the
        // check below turns that back to 0 if the server has only one screen, as rootOf() indexes
        // the screens without a check of its own.
        if (xcb_parse_display(nullptr, &host, &display, &screen) == 0)
            screen = 0;
        std::free(host);
        if (!ok || screen >= ewmh.nb_screens)
            screen = 0;
    }
    ~Atoms() {
        if (ok)
            xcb_ewmh_connection_wipe(&ewmh);
    }
    Atoms(const Atoms&) = delete;
    Atoms& operator=(const Atoms&) = delete;
};

// Null on every platform but xcb, which is what makes the functions below do nothing there.
xcb_connection_t* connection() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// Rebuilt only when the connection differs from the last one. A failed set is kept as well, so
// later calls on that connection get null at once instead of asking the server again.
Atoms* atomsFor(xcb_connection_t* c) {
    static xcb_connection_t* owner = nullptr;
    static std::unique_ptr<Atoms> atoms;
    if (owner != c) {
        atoms = std::make_unique<Atoms>(c);
        owner = c;
    }
    return atoms->ok ? atoms.get() : nullptr;
}

// The result may change between calls, so it is looked up each time and not stored. The tests come
// first because asking a QWindow for winId() would create its native window.
xcb_window_t windowOf(QWidget* w) {
    // The native window's own id: Qt may replace the X window behind a widget
    // (a change of stacking flags does) without renewing QWidget::winId().
    if (!w || !w->testAttribute(Qt::WA_WState_Created) || !w->windowHandle())
        return XCB_WINDOW_NONE;
    return static_cast<xcb_window_t>(w->windowHandle()->winId());
}

// Also true for a window that is mapped inside an unmapped parent; presenceOf() is stricter and
// calls that one Hidden.
bool isMapped(xcb_connection_t* c, xcb_window_t w) {
    xcb_get_window_attributes_reply_t* reply =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
    const bool mapped = reply && reply->map_state != XCB_MAP_STATE_UNMAPPED;
    std::free(reply);
    return mapped;
}

xcb_atom_t atomOf(const Atoms& a, State state) {
    switch (state) {
    case State::SkipTaskbar:
        return a.ewmh._NET_WM_STATE_SKIP_TASKBAR;
    }
    return XCB_ATOM_NONE;
}

xcb_window_t rootOf(const Atoms& a) {
    return a.ewmh.screens[a.screen]->root;
}

// Setting an event mask replaces this client's earlier one as a whole, so the present mask is read
// and only one bit added; without that Qt would lose its own root events. Calling it again changes
// nothing.
void watchRootProperties() {
    xcb_connection_t* c = connection();
    Atoms* a = c ? atomsFor(c) : nullptr;
    if (!a)
        return;
    const xcb_window_t root = rootOf(*a);
    // The mask is this program's own on the root: what Qt selected stays.
    if (xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, root), nullptr)) {
        const uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_PROPERTY_CHANGE;
        std::free(attributes);
        xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c);
    }
}

// Whether an X event (xcb_generic_event_t) is a change of the root's
// property the window manager's connection names `which`.
bool isRootPropertyChange(const void* event, xcb_atom_t xcb_ewmh_connection_t::*which) {
    // The top bit of the type marks an event sent by another client; masking it off lets sent and
    // server-made events match alike.
    const auto* generic = static_cast<const xcb_generic_event_t*>(event);
    if ((generic->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
        return false;
    xcb_connection_t* c = connection();
    Atoms* a = c ? atomsFor(c) : nullptr;
    const auto* property = static_cast<const xcb_property_notify_event_t*>(event);
    return a && property->window == rootOf(*a) && property->atom == a->ewmh.*which;
}

// What the user sees of a window: its client area and the frame the window
// manager drew around it, on the root's coordinates; empty if it has gone.
QRect frameRect(xcb_connection_t* c, Atoms& a, xcb_window_t w) {
    auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
    // A window's own geometry is relative to its parent, which under most window managers is the
    // frame, so its origin is translated to root coordinates.
    auto* t = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, rootOf(a), 0, 0),
                                              nullptr);
    QRect r;
    if (g && t)
        r = QRect(t->dst_x, t->dst_y, g->width, g->height);
    std::free(g);
    std::free(t);
    xcb_ewmh_get_extents_reply_t e;
    // The extents are unsigned, hence the casts before the minus. A client of 200x100 at (50, 60)
    // with extents left 1, right 1, top 34, bottom 1 becomes 202x135 at (49, 26). Where no extents
    // are set, the client area alone counts.
    if (!r.isNull() && xcb_ewmh_get_frame_extents_reply(
                           &a.ewmh, xcb_ewmh_get_frame_extents(&a.ewmh, w), &e, nullptr))
        r.adjust(-int(e.left), -int(e.top), int(e.right), int(e.bottom));
    return r;
}

bool staysAbove(Atoms& a, xcb_window_t w) {
    xcb_ewmh_get_atoms_reply_t states;
    if (!xcb_ewmh_get_wm_state_reply(&a.ewmh, xcb_ewmh_get_wm_state(&a.ewmh, w), &states, nullptr))
        return false;
    const bool above = std::find(states.atoms, states.atoms + states.atoms_len,
                                 a.ewmh._NET_WM_STATE_ABOVE) != states.atoms + states.atoms_len;
    xcb_ewmh_get_atoms_reply_wipe(&states);
    return above;
}

// Both are written by noteLaunchTime() alone; 0 stands for not known.
std::uint32_t launchTimeValue = 0;
std::int64_t startedWithValue = 0;

} // namespace

bool available() {
    return connection() != nullptr;
}

bool isMapped(QWidget* window) {
    xcb_connection_t* c = connection();
    const xcb_window_t w = windowOf(window);
    return c && w != XCB_WINDOW_NONE && isMapped(c, w);
}

void setNetWmState(QWidget* window, State which, bool on) {
    xcb_connection_t* c = connection();
    const xcb_window_t w = windowOf(window);
    Atoms* a = c ? atomsFor(c) : nullptr;
    if (!a || w == XCB_WINDOW_NONE)
        return;
    const xcb_atom_t state = atomOf(*a, which);

    // Once a window is mapped, its state property belongs to the window manager, which has to be
    // asked by a message to the root. Before that the property is the client's to write, and the
    // window manager reads it at the map.
    if (isMapped(c, w)) {
        xcb_ewmh_request_change_wm_state(&a->ewmh, a->screen, w,
                                         on ? XCB_EWMH_WM_STATE_ADD : XCB_EWMH_WM_STATE_REMOVE,
                                         state, XCB_ATOM_NONE, XCB_EWMH_CLIENT_SOURCE_TYPE_NORMAL);
    } else {
        // Qt merges its own states into what it finds here when it maps the window.
        std::vector<xcb_atom_t> atoms;
        xcb_ewmh_get_atoms_reply_t current;
        if (xcb_ewmh_get_wm_state_reply(&a->ewmh, xcb_ewmh_get_wm_state(&a->ewmh, w), &current,
                                        nullptr)) {
            atoms.assign(current.atoms, current.atoms + current.atoms_len);
            xcb_ewmh_get_atoms_reply_wipe(&current);
        }
        // Taking the state out first serves both cases: it is the removal itself, and it keeps an
        // addition from listing the state twice.
        std::erase(atoms, state);
        if (on)
            atoms.push_back(state);
        xcb_ewmh_set_wm_state(&a->ewmh, w, static_cast<uint32_t>(atoms.size()), atoms.data());
    }
    xcb_flush(c);
}

void setMoveAndCloseOnly(QWidget* window) {
    xcb_connection_t* c = connection();
    const xcb_window_t w = windowOf(window);
    Atoms* a = c ? atomsFor(c) : nullptr;
    if (!a || w == XCB_WINDOW_NONE || a->motifWmHints == XCB_ATOM_NONE)
        return;
    // Motif's hints are no part of EWMH, so no library builds them.
    enum : uint32_t {
        HintsFunctions = 1,
        HintsDecorations = 2,
        FuncMove = 4,
        FuncClose = 32,
        DecorBorder = 2,
        DecorTitle = 8,
        DecorMenu = 16,
    };
    const uint32_t hints[5] = {HintsFunctions | HintsDecorations, FuncMove | FuncClose,
                               DecorBorder | DecorTitle | DecorMenu, 0, 0};
    // The five values are flags, functions, decorations, input mode and status; the last two stay
    // 0 and their flags are not set. XCB takes format 32 as true 32-bit items, unlike Xlib, which
    // wants longs.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, a->motifWmHints, a->motifWmHints, 32, 5,
                        hints);
    xcb_flush(c);
}

// 0 covers both no active window and no answer, so callers need only one test.
std::uint32_t activeWindow() {
    xcb_connection_t* c = connection();
    Atoms* a = c ? atomsFor(c) : nullptr;
    if (!a)
        return 0;
    xcb_window_t active = XCB_WINDOW_NONE;
    if (!xcb_ewmh_get_active_window_reply(&a->ewmh, xcb_ewmh_get_active_window(&a->ewmh, a->screen),
                                          &active, nullptr))
        return 0;
    return active;
}

bool hasInputFocus(QWidget* window) {
    xcb_connection_t* c = connection();
    const xcb_window_t w = windowOf(window);
    if (!c || w == XCB_WINDOW_NONE)
        return false;
    xcb_get_input_focus_reply_t* focus =
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    xcb_window_t at = focus ? focus->focus : xcb_window_t{XCB_WINDOW_NONE};
    std::free(focus);
    // Qt keeps the focus on the window itself; a few levels cover a child.
    for (int level = 0; level < 4 && at != XCB_WINDOW_NONE && at != XCB_INPUT_FOCUS_POINTER_ROOT;
         ++level) {
        if (at == w)
            return true;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, at), nullptr);
        const xcb_window_t parent =
            tree && tree->parent != tree->root ? tree->parent : xcb_window_t{XCB_WINDOW_NONE};
        std::free(tree);
        at = parent;
    }
    return false;
}

void watchActiveWindow() {
    watchRootProperties();
}

void watchStacking() {
    watchRootProperties();
}

bool isActiveWindowChange(const void* event) {
    return isRootPropertyChange(event, &xcb_ewmh_connection_t::_NET_ACTIVE_WINDOW);
}

bool isStackingChange(const void* event) {
    return isRootPropertyChange(event, &xcb_ewmh_connection_t::_NET_CLIENT_LIST_STACKING);
}

// Lists the windows that are stacked higher, are marked to stay above and overlap ours, frames
// included. For a stacking of A, ours, B, C only B and C are looked at.
std::vector<std::uint32_t> aboveOthersOver(QWidget* window) {
    xcb_connection_t* c = connection();
    const xcb_window_t w = windowOf(window);
    Atoms* a = c ? atomsFor(c) : nullptr;
    std::vector<std::uint32_t> over;
    xcb_ewmh_get_windows_reply_t stacking; // bottom first
    if (!a || w == XCB_WINDOW_NONE ||
        !xcb_ewmh_get_client_list_stacking_reply(
            &a->ewmh, xcb_ewmh_get_client_list_stacking(&a->ewmh, a->screen), &stacking, nullptr))
        return over;
    const xcb_window_t* begin = stacking.windows;
    const xcb_window_t* end = begin + stacking.windows_len;
    const xcb_window_t* self = std::find(begin, end, w);
    const QRect own = self != end ? frameRect(c, *a, w) : QRect();
    // If the window manager does not list our window, the loop starts at the end and the result is
    // empty.
    for (const xcb_window_t* at = self == end ? end : self + 1; at != end; ++at)
        if (presenceOf(*at) != Presence::Gone && staysAbove(*a, *at) &&
            frameRect(c, *a, *at).intersects(own))
            over.push_back(*at);
    xcb_ewmh_get_windows_reply_wipe(&stacking);
    return over;
}

void noteLaunchTime() {
    // The notice's identifier ends in "_TIME" and the launch's server time.
    const QByteArray id = qgetenv("DESKTOP_STARTUP_ID");
    // The last "_TIME" counts, as the text before it is free. "app-7_TIME4500" gives 4500;
    // "_TIME45x" does not parse as a whole and gives 0. X server times have 32 bits, so larger
    // numbers are refused too.
    const qsizetype at = id.lastIndexOf("_TIME");
    bool ok = false;
    const unsigned long time = at >= 0 ? id.mid(at + 5).toULong(&ok) : 0;
    launchTimeValue = ok && time <= 0xFFFFFFFFUL ? static_cast<std::uint32_t>(time) : 0;

    // Not for whatever this program might start in turn.
    const int pid = qEnvironmentVariableIntValue(StartedWithVariable, &ok);
    startedWithValue = ok && pid > 0 ? pid : 0;
    // Once removed, the variable is gone for this program as well: a second call would set the
    // value back to 0, so one call at the start is the rule.
    qunsetenv(StartedWithVariable);
}

std::int64_t startedWith() {
    return startedWithValue;
}

// Clients set this property themselves, and one that has not gives 0. Check startedWith() for 0
// before comparing the two, as otherwise two unknowns would match.
std::int64_t processOf(std::uint32_t window) {
    xcb_connection_t* c = connection();
    Atoms* a = c ? atomsFor(c) : nullptr;
    uint32_t pid = 0;
    if (!a || window == XCB_WINDOW_NONE ||
        !xcb_ewmh_get_wm_pid_reply(&a->ewmh, xcb_ewmh_get_wm_pid(&a->ewmh, window), &pid, nullptr))
        return 0;
    return pid;
}

Presence presenceOf(std::uint32_t window) {
    xcb_connection_t* c = connection();
    if (!c || window == XCB_WINDOW_NONE)
        return Presence::Gone;
    // An error is the expected answer for a window that has gone, so it is collected and dropped
    // here instead of turning up in Qt's event queue.
    xcb_generic_error_t* error = nullptr;
    xcb_get_window_attributes_reply_t* reply =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), &error);
    std::free(error);
    const Presence presence = !reply                                       ? Presence::Gone
                              : reply->map_state == XCB_MAP_STATE_VIEWABLE ? Presence::Shown
                                                                           : Presence::Hidden;
    std::free(reply);
    return presence;
}

void watchForGone(std::uint32_t window) {
    xcb_connection_t* c = connection();
    if (!c || window == XCB_WINDOW_NONE)
        return;
    // The mask is this program's own on that window; the owner's is apart.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
}

// An unmap counts as gone too, so a box that is only hidden ends the wait just as a destroyed one
// does. Needs watchForGone() on the same window first.
bool isGoneOf(const void* event, std::uint32_t window) {
    const auto* generic = static_cast<const xcb_generic_event_t*>(event);
    if (window == XCB_WINDOW_NONE)
        return false;
    switch (generic->response_type & 0x7f) {
    case XCB_UNMAP_NOTIFY:
        return static_cast<const xcb_unmap_notify_event_t*>(event)->window == window;
    case XCB_DESTROY_NOTIFY:
        return static_cast<const xcb_destroy_notify_event_t*>(event)->window == window;
    }
    return false;
}

std::uint32_t launchTime() {
    return launchTimeValue;
}

// Only a request: the window manager decides. The timestamp tells it which user action this
// follows from; 0 means that no time is given.
void requestActivation(QWidget* window, std::uint32_t timestamp) {
    xcb_connection_t* c = connection();
    const xcb_window_t w = windowOf(window);
    Atoms* a = c ? atomsFor(c) : nullptr;
    if (!a || w == XCB_WINDOW_NONE)
        return;
    xcb_ewmh_request_change_active_window(
        &a->ewmh, a->screen, w, XCB_EWMH_CLIENT_SOURCE_TYPE_NORMAL, timestamp, XCB_WINDOW_NONE);
    xcb_flush(c);
}

void setTitle(QWidget* window, const QString& title, WrittenTitle& written) {
    xcb_connection_t* c = connection();
    const xcb_window_t w = windowOf(window);
    Atoms* a = c ? atomsFor(c) : nullptr;
    if (!a || w == XCB_WINDOW_NONE)
        return;
    if (written.window != w) // a new X window holds whatever Qt gave it
        written = WrittenTitle{w, false, {}, {}, true};

    const QByteArray u = title.toUtf8();
    bool latin1 = true;
    // The older WM_NAME is Latin-1 when typed STRING. "ü" goes there as the one byte FC, while a
    // title with "€" (U+20AC) goes as UTF-8 under the type UTF8_STRING.
    for (QChar ch : title)
        latin1 = latin1 && ch.unicode() <= 0xFF;
    const QByteArray legacy = latin1 ? title.toLatin1() : u;
    // An empty title equals the empty texts of a fresh record, so `known` is what gets it written
    // the first time. The record sees only writes made here; a title set on the same X window by
    // other means goes unnoticed.
    const bool netSame = written.known && written.netWmName == u;
    const bool legacySame =
        written.known && written.wmName == legacy && written.wmNameIsLatin1 == latin1;
    if (netSame && legacySame)
        return;
    if (!netSame)
        xcb_ewmh_set_wm_name(&a->ewmh, w, static_cast<uint32_t>(u.size()), u.constData());
    if (!legacySame)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME,
                            latin1 ? xcb_atom_t{XCB_ATOM_STRING} : a->ewmh.UTF8_STRING, 8,
                            static_cast<uint32_t>(legacy.size()), legacy.constData());
    written = WrittenTitle{w, true, u, legacy, latin1};
    xcb_flush(c);
}

// Call it once the window is mapped and framed: before that no frame is found, and an unmap of the
// frame alone would be missed.
UnmapWatch stopListeningToProperties(QWidget* window) {
    xcb_connection_t* c = connection();
    const xcb_window_t w = windowOf(window);
    if (!c || w == XCB_WINDOW_NONE)
        return {};
    UnmapWatch watch{w, XCB_WINDOW_NONE};
    if (xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr)) {
        const uint32_t mask =
            attributes->your_event_mask & ~uint32_t{XCB_EVENT_MASK_PROPERTY_CHANGE};
        std::free(attributes);
        xcb_change_window_attributes(c, w, XCB_CW_EVENT_MASK, &mask);
    }
    // The frame is the window manager's window that holds ours, right below
    // the root. Its events reach this program only for what it selects here.
    for (xcb_window_t below = w;;) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, below), nullptr);
        if (!tree)
            break;
        const xcb_window_t parent = tree->parent, root = tree->root;
        std::free(tree);
        // With ours inside a container inside the frame, `below` goes from ours to the container
        // to the frame, whose parent is the root. A window manager that does not reparent leaves
        // `below` at our own window, and the frame stays none.
        if (parent == root || parent == XCB_WINDOW_NONE) {
            if (below != w)
                watch.frame = below;
            break;
        }
        below = parent;
    }
    if (watch.frame != XCB_WINDOW_NONE) {
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, watch.frame, XCB_CW_EVENT_MASK, &mask);
    }
    xcb_flush(c);
    return watch;
}

bool isUnmapOf(const void* event, const UnmapWatch& watch) {
    const auto* generic = static_cast<const xcb_generic_event_t*>(event);
    if ((generic->response_type & 0x7f) != XCB_UNMAP_NOTIFY)
        return false;
    const auto* unmap = static_cast<const xcb_unmap_notify_event_t*>(event);
    // A watch without a frame holds XCB_WINDOW_NONE there, so that id must never match.
    return unmap->window != XCB_WINDOW_NONE &&
           (unmap->window == watch.window || unmap->window == watch.frame);
}

bool isIconic(QWidget* window) {
    xcb_connection_t* c = connection();
    const xcb_window_t w = windowOf(window);
    Atoms* a = c ? atomsFor(c) : nullptr;
    if (!a || w == XCB_WINDOW_NONE || a->wmState == XCB_ATOM_NONE)
        return false;
    // Asks for two 32-bit items, the state and the icon window. If the window manager has not set
    // the property, the reply has format 0 and the window counts as not iconic.
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, a->wmState, a->wmState, 0, 2), nullptr);
    enum : uint32_t { IconicState = 3 };
    const bool iconic = reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4 &&
                        *static_cast<const uint32_t*>(xcb_get_property_value(reply)) == IconicState;
    std::free(reply);
    return iconic;
}

// Under ICCCM, mapping an iconic window asks the window manager to bring it back to its normal
// state.
void mapAgain(QWidget* window) {
    xcb_connection_t* c = connection();
    const xcb_window_t w = windowOf(window);
    if (!c || w == XCB_WINDOW_NONE)
        return;
    xcb_map_window(c, w);
    xcb_flush(c);
}

} // namespace platform::x11
