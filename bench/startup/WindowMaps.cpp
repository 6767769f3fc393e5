/*
 * Runs a thread on its own X connection that notes when new client windows are mapped and by which
 * process. A create event makes the thread subscribe to the new window itself; a map then leads to
 * a process lookup, and a named result is appended to the list firstMap searches. The mutex guards
 * that list, while the set of seen windows is touched by the thread alone. The thread is stopped
 * before the connection it reads is closed.
 */
#include "WindowMaps.h"

#include "Clock.h"
#include "Processes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>

namespace morvek::bench {

bool MapWatcher::start() {
    conn_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(conn_))
        return false;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    wmPid_ = atom("_NET_WM_PID");
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(conn_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(conn_);
    return thread_.start([this](int stopFd) { run(stopFd); });
}

MapWatcher::~MapWatcher() {
    thread_.stop();
    if (conn_)
        xcb_disconnect(conn_);
}

// Strictly later than `after`: with maps at 1.0 and 2.5, asking after 1.0 gives the one at 2.5.
std::optional<MapWatcher::Map> MapWatcher::firstMap(const std::string& comm, double after) const {
    std::lock_guard lock(mutex_);
    for (const Map& m : maps_)
        if (m.at > after && m.comm == comm)
            return m;
    return std::nullopt;
}

xcb_atom_t MapWatcher::atom(const char* name) {
    auto* r = xcb_intern_atom_reply(
        conn_, xcb_intern_atom(conn_, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : 0;
    std::free(r);
    return a;
}

std::string MapWatcher::commOfWindow(xcb_window_t w) {
    auto* r = xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, w, wmPid_, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    pid_t pid = -1;
    if (r && xcb_get_property_value_length(r) == 4)
        pid = pid_t(*static_cast<uint32_t*>(xcb_get_property_value(r)));
    std::free(r);
    return pid > 0 ? commOf(pid) : std::string();
}

void MapWatcher::mapped(xcb_window_t w, double at) {
    if (seen_.count(w))
        return;
    const std::string comm = commOfWindow(w);
    if (std::getenv("MORVEK_BENCH_DEBUG"))
        std::fprintf(stderr, "map %.3f 0x%x '%s'\n", at, w, comm.c_str());
    if (comm.empty())
        return; // the window manager's frames say no process
    // Marked only once a process is known, so a window mapped without one is looked up again at
    // its next map.
    seen_.insert(w);
    std::lock_guard lock(mutex_);
    maps_.push_back({at, w, comm});
}

void MapWatcher::run(int stopFd) {
    pollfd fds[2] = {{xcb_get_file_descriptor(conn_), POLLIN, 0}, {stopFd, POLLIN, 0}};
    for (;;) {
        // Waiting for a reply can move events from the socket into xcb's own queue, where poll
        // cannot see them, so the queue is emptied before sleeping.
        while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_)) {
            const double at = now();
            const auto type = ev->response_type & 0x7f;
            if (type == XCB_CREATE_NOTIFY) {
                const auto* c = reinterpret_cast<xcb_create_notify_event_t*>(ev);
                // Window ids come back once a client has gone.
                seen_.erase(c->window);
                // A window manager may reparent the window into a frame, and the root then no
                // longer hears of its map.
                const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
                xcb_change_window_attributes(conn_, c->window, XCB_CW_EVENT_MASK, &mask);
                // It may have been mapped before we asked to hear of it.
                auto* a = xcb_get_window_attributes_reply(
                    conn_, xcb_get_window_attributes(conn_, c->window), nullptr);
                if (a && a->map_state != XCB_MAP_STATE_UNMAPPED && !c->override_redirect)
                    mapped(c->window, at);
                std::free(a);
            } else if (type == XCB_MAP_NOTIFY) {
                const auto* m = reinterpret_cast<xcb_map_notify_event_t*>(ev);
                // The root's selection may deliver a copy of the same map; only the window's own
                // is taken.
                if (!m->override_redirect && m->event == m->window)
                    mapped(m->window, at);
            }
            std::free(ev);
        }
        if (xcb_connection_has_error(conn_))
            return;
        xcb_flush(conn_);
        ::poll(fds, 2, -1);
        if (fds[1].revents)
            return;
    }
}

} // namespace morvek::bench
