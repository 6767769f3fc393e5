#pragma once

#include <QByteArray>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QStringList>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>
#include <xcb/xcb.h>

// Looks at windows the way a window manager or a pager does: over its own
// connection to the X server, never through the program under test.
class X11Observer {
public:
    X11Observer() : c_(xcb_connect(nullptr, nullptr)) {}
    ~X11Observer() { xcb_disconnect(c_); }
    bool ok() const { return c_ && !xcb_connection_has_error(c_); }
    xcb_window_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root; }

    xcb_atom_t atom(const char* name) {
        auto* r =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t a = r ? r->atom : 0;
        std::free(r);
        return a;
    }

    QByteArray property(xcb_window_t w, const char* name, xcb_atom_t* type = nullptr) {
        auto* r = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, w, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20),
            nullptr);
        QByteArray bytes;
        if (r) {
            bytes = QByteArray(static_cast<const char*>(xcb_get_property_value(r)),
                               xcb_get_property_value_length(r));
            if (type)
                *type = r->type;
        }
        std::free(r);
        return bytes;
    }

    bool hasProperty(xcb_window_t w, const char* name) {
        xcb_atom_t type = 0;
        property(w, name, &type);
        return type != XCB_ATOM_NONE;
    }

    std::vector<std::uint32_t> cardinals(xcb_window_t w, const char* name) {
        const QByteArray b = property(w, name);
        const auto* p = reinterpret_cast<const std::uint32_t*>(b.constData());
        return std::vector<std::uint32_t>(p, p + b.size() / 4);
    }

    // The names of the atoms in an ATOM[] property.
    QStringList atomNames(xcb_window_t w, const char* name) {
        QStringList names;
        for (std::uint32_t a : cardinals(w, name)) {
            auto* r = xcb_get_atom_name_reply(c_, xcb_get_atom_name(c_, a), nullptr);
            if (r)
                names << QString::fromLatin1(xcb_get_atom_name_name(r),
                                             xcb_get_atom_name_name_length(r));
            std::free(r);
        }
        return names;
    }

    std::vector<xcb_window_t> children(xcb_window_t w) {
        std::vector<xcb_window_t> result;
        if (auto* r = xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr)) {
            const xcb_window_t* c = xcb_query_tree_children(r);
            result.assign(c, c + xcb_query_tree_children_length(r));
            std::free(r);
        }
        return result;
    }

    // Mapped, and all its ancestors too: on the screen unless covered.
    bool viewable(xcb_window_t w) {
        auto* r = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
        const bool result = r && r->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(r);
        return result;
    }

    // Whether the X input focus is on `w` or inside it (a window manager may
    // put it on a child it made): what receives the keys.
    bool hasInputFocus(xcb_window_t w) {
        auto* f = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
        xcb_window_t at = f ? f->focus : xcb_window_t{XCB_WINDOW_NONE};
        std::free(f);
        const xcb_window_t root = this->root();
        while (at != XCB_WINDOW_NONE && at != root && at != XCB_INPUT_FOCUS_POINTER_ROOT) {
            if (at == w)
                return true;
            auto* t = xcb_query_tree_reply(c_, xcb_query_tree(c_, at), nullptr);
            at = t ? t->parent : xcb_window_t{XCB_WINDOW_NONE};
            std::free(t);
        }
        return false;
    }

    // The client area's place on the screen.
    QRect clientRect(xcb_window_t w) {
        auto* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        auto* t = xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, w, root, 0, 0),
                                                  nullptr);
        QRect r;
        if (g && t)
            r = QRect(t->dst_x, t->dst_y, g->width, g->height);
        std::free(g);
        std::free(t);
        return r;
    }

    // The window right below the root that holds `w`: the window manager's
    // frame, or `w` itself where it is not reparented. What the server stacks.
    xcb_window_t topLevel(xcb_window_t w) {
        const xcb_window_t root = this->root();
        for (xcb_window_t at = w;;) {
            auto* t = xcb_query_tree_reply(c_, xcb_query_tree(c_, at), nullptr);
            const xcb_window_t parent = t ? t->parent : xcb_window_t{XCB_WINDOW_NONE};
            std::free(t);
            if (parent == root || parent == XCB_WINDOW_NONE)
                return parent == root ? at : xcb_window_t{XCB_WINDOW_NONE};
            at = parent;
        }
    }

    // What the user sees of a window: its client area and the frame the
    // window manager says it drew around it (_NET_FRAME_EXTENTS).
    QRect frameRect(xcb_window_t w) {
        const QRect client = clientRect(w);
        const auto e = cardinals(w, "_NET_FRAME_EXTENTS"); // left, right, top, bottom
        if (client.isNull() || e.size() != 4)
            return client;
        return client.adjusted(-int(e[0]), -int(e[2]), int(e[1]), int(e[3]));
    }

    // The first of the window manager's clients that `test` picks, or none.
    xcb_window_t clientWhere(const std::function<bool(xcb_window_t)>& test) {
        for (std::uint32_t w : cardinals(root(), "_NET_CLIENT_LIST"))
            if (test(w))
                return w;
        return XCB_WINDOW_NONE;
    }

    // Where the window is in the server's stacking order, from 0 at the
    // bottom; -1 when it is not on the screen's list.
    int stackingIndex(xcb_window_t w) {
        const xcb_window_t top = topLevel(w);
        const std::vector<xcb_window_t> order = children(root()); // bottom first
        for (std::size_t i = 0; i < order.size(); ++i)
            if (order[i] == top)
                return static_cast<int>(i);
        return -1;
    }

    // A screenshot of the whole screen, taken by a separate program.
    static QImage screenshot(const QString& file) {
        QProcess::execute(QStringLiteral("import"), {"-window", "root", file});
        return QImage(file);
    }

private:
    xcb_connection_t* c_;
};
