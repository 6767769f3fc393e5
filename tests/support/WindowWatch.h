/*
 * A background thread listens on the root window for new top-level windows, selects property and
 * structure events on each one it hears created, and appends timestamped entries to a vector under
 * a mutex. The test's thread reads that vector through events() and firstMapped(), which work on
 * copies. Setup happens on the caller's thread before the worker starts, and the destructor joins
 * the worker before it closes the connection. Windows that already exist when the watch starts are
 * never selected, so construct it before the program under test opens any.
 */
#pragma once

// Watches, from before any window of the program under test exists, what
// the X server tells a pager about top-level windows: when each is created
// and mapped, every value its title properties take and every WM_STATE the
// window manager gives it. Runs on a connection and a thread of its own, so
// nothing the test does in between can hide a short-lived value.

#include <QByteArray>
#include <QElapsedTimer>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <thread>
#include <vector>
#include <xcb/xcb.h>

class WindowWatch {
public:
    enum class Kind { Mapped, Unmapped, NetWmName, WmName, WmState };
    struct Event {
        qint64 ms; // since the watch started
        xcb_window_t window;
        Kind kind;
        QByteArray value;    // the title's bytes
        std::uint32_t state; // WM_STATE: 1 normal, 3 iconic
    };

    WindowWatch() : c_(xcb_connect(nullptr, nullptr)) {
        // xcb_connect returns an object even on failure, so the destructor can disconnect in
        // either case. Returning here leaves the thread unstarted, and that is what ok() reports.
        if (xcb_connection_has_error(c_))
            return;
        netWmName_ = atom("_NET_WM_NAME");
        wmState_ = atom("WM_STATE");
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, root, XCB_CW_EVENT_MASK, &mask);
        // Polling for events does not send buffered requests, so without this flush the selection
        // on the root might never reach the server.
        xcb_flush(c_);
        // Must run before the thread starts, because record() reads this clock.
        clock_.start();
        thread_ = std::thread([this] { run(); });
    }
    ~WindowWatch() {
        // Set before the join: run() tests it between events and sleeps at most 50 ms at a time,
        // so the join ends soon after.
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        xcb_disconnect(c_);
    }
    bool ok() const { return thread_.joinable(); }
    // Same clock as Event::ms, so a test can compare its own moments with recorded ones.
    qint64 now() const { return clock_.elapsed(); }

    std::vector<Event> events(xcb_window_t window) const {
        std::lock_guard lock(mutex_);
        std::vector<Event> mine;
        for (const Event& e : events_)
            if (e.window == window)
                mine.push_back(e);
        return mine;
    }

    // When the window was first mapped, or -1.
    qint64 firstMapped(xcb_window_t window) const {
        for (const Event& e : events(window))
            if (e.kind == Kind::Mapped)
                return e.ms;
        return -1;
    }

private:
    xcb_atom_t atom(const char* name) {
        // The 0 asks the server to create the atom if nobody has yet, so the comparisons in run()
        // also hold for a client that interns the name later.
        auto* r = xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(r);
        return a;
    }

    QByteArray read(xcb_window_t w, xcb_atom_t property) {
        // The length counts four-byte units, so 4096 reads at most 16384 bytes. A property that is
        // not set, or a window already gone, gives an empty array.
        auto* r = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr);
        QByteArray bytes;
        if (r)
            bytes = QByteArray(static_cast<const char*>(xcb_get_property_value(r)),
                               xcb_get_property_value_length(r));
        std::free(r);
        return bytes;
    }

    void record(xcb_window_t w, Kind kind, QByteArray value = {}, std::uint32_t state = 0) {
        std::lock_guard lock(mutex_);
        // Stamped when the entry is stored, after any property read that supplied its value, not
        // when the server sent the event.
        events_.push_back({clock_.elapsed(), w, kind, std::move(value), state});
    }

    void readTitles(xcb_window_t w) {
        record(w, Kind::NetWmName, read(w, netWmName_));
        record(w, Kind::WmName, read(w, XCB_ATOM_WM_NAME));
    }

    void run() {
        pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
        while (!stop_ && !xcb_connection_has_error(c_)) {
            xcb_generic_event_t* e = xcb_poll_for_event(c_);
            // The queue is tried before sleeping because waiting for a reply in read() can already
            // have taken events off the socket, and poll() would not wake for those.
            if (!e) {
                ::poll(&fd, 1, 50);
                continue;
            }
            // The top bit only marks events sent by another client with SendEvent.
            switch (e->response_type & 0x7f) {
            case XCB_CREATE_NOTIFY: {
                const xcb_window_t w = reinterpret_cast<xcb_create_notify_event_t*>(e)->window;
                const uint32_t mask =
                    XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
                // Selecting before reading leaves no gap: a title set in between is read, notified
                // or both, so the same value may appear twice.
                xcb_change_window_attributes(c_, w, XCB_CW_EVENT_MASK, &mask);
                // What it held before the selection took effect.
                readTitles(w);
                break;
            }
            case XCB_MAP_NOTIFY: {
                // The root's selection reports the same map with the root as `event`; without the
                // test below one mapping would be recorded twice.
                auto* m = reinterpret_cast<xcb_map_notify_event_t*>(e);
                if (m->event == m->window) // its own StructureNotify, not its parent's
                    record(m->window, Kind::Mapped);
                break;
            }
            case XCB_UNMAP_NOTIFY: {
                auto* u = reinterpret_cast<xcb_unmap_notify_event_t*>(e);
                if (u->event == u->window)
                    record(u->window, Kind::Unmapped);
                break;
            }
            case XCB_PROPERTY_NOTIFY: {
                auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
                if (p->atom == netWmName_)
                    record(p->window, Kind::NetWmName, read(p->window, netWmName_));
                else if (p->atom == XCB_ATOM_WM_NAME)
                    record(p->window, Kind::WmName, read(p->window, XCB_ATOM_WM_NAME));
                else if (p->atom == wmState_) {
                    const QByteArray s = read(p->window, wmState_);
                    std::uint32_t state = 0;
                    // The state is the first 32-bit word: a stored 3 comes out as iconic. A
                    // removed or short property leaves 0.
                    if (s.size() >= 4)
                        std::memcpy(&state, s.constData(), 4);
                    record(p->window, Kind::WmState, {}, state);
                }
                break;
            }
            }
            std::free(e);
        }
    }

    xcb_connection_t* c_;
    xcb_atom_t netWmName_ = XCB_ATOM_NONE, wmState_ = XCB_ATOM_NONE;
    QElapsedTimer clock_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // Guards events_, which the worker fills while the test reads; mutable so that the const
    // events() can lock it.
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};
