#include "X11Window.h"

#include <QGuiApplication>
#include <QWindow>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <xcb/xcb.h>

namespace platform::x11 {
namespace {

xcb_connection_t* connection() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return result;
}

xcb_window_t windowOf(QWidget* w) {
    // The native window's own id: Qt may replace the X window behind a widget
    // (a change of stacking flags does) without renewing QWidget::winId().
    if (!w || !w->testAttribute(Qt::WA_WState_Created) || !w->windowHandle())
        return XCB_WINDOW_NONE;
    return static_cast<xcb_window_t>(w->windowHandle()->winId());
}

xcb_window_t rootOf(xcb_connection_t* c) {
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

bool isMapped(xcb_connection_t* c, xcb_window_t w) {
    xcb_get_window_attributes_reply_t* reply =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
    const bool mapped = reply && reply->map_state != XCB_MAP_STATE_UNMAPPED;
    std::free(reply);
    return mapped;
}

} // namespace

bool available() {
    return connection() != nullptr;
}

bool isMapped(QWidget* window) {
    xcb_connection_t* c = connection();
    const xcb_window_t w = windowOf(window);
    return c && w != XCB_WINDOW_NONE && isMapped(c, w);
}

void setNetWmState(QWidget* window, const char* stateAtom, bool on) {
    xcb_connection_t* c = connection();
    const xcb_window_t w = windowOf(window);
    if (!c || w == XCB_WINDOW_NONE)
        return;
    const xcb_atom_t netWmState = atom(c, "_NET_WM_STATE");
    const xcb_atom_t state = atom(c, stateAtom);

    if (isMapped(c, w)) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = w;
        event.type = netWmState;
        event.data.data32[0] = on ? 1 : 0; // _NET_WM_STATE_ADD / _REMOVE
        event.data.data32[1] = state;
        event.data.data32[3] = 1; // from a normal application
        xcb_send_event(c, 0, rootOf(c),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    } else {
        // Qt merges its own states into what it finds here when it maps the window.
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            c, xcb_get_property(c, 0, w, netWmState, XCB_ATOM_ATOM, 0, 64), nullptr);
        std::vector<xcb_atom_t> atoms;
        if (reply && reply->format == 32) {
            const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
            atoms.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        std::erase(atoms, state);
        if (on)
            atoms.push_back(state);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, netWmState, XCB_ATOM_ATOM, 32,
                            static_cast<uint32_t>(atoms.size()), atoms.data());
    }
    xcb_flush(c);
}

void setMoveAndCloseOnly(QWidget* window) {
    xcb_connection_t* c = connection();
    const xcb_window_t w = windowOf(window);
    if (!c || w == XCB_WINDOW_NONE)
        return;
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
    const xcb_atom_t motif = atom(c, "_MOTIF_WM_HINTS");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, motif, motif, 32, 5, hints);
    xcb_flush(c);
}

void setTitle(QWidget* window, const QString& title) {
    xcb_connection_t* c = connection();
    const xcb_window_t w = windowOf(window);
    if (!c || w == XCB_WINDOW_NONE)
        return;
    const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
    const QByteArray u = title.toUtf8();
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_NAME"), utf8, 8,
                        static_cast<uint32_t>(u.size()), u.constData());
    bool latin1 = true;
    for (QChar ch : title)
        latin1 = latin1 && ch.unicode() <= 0xFF;
    const QByteArray legacy = latin1 ? title.toLatin1() : u;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME,
                        latin1 ? xcb_atom_t{XCB_ATOM_STRING} : utf8, 8,
                        static_cast<uint32_t>(legacy.size()), legacy.constData());
    xcb_flush(c);
}

} // namespace platform::x11
