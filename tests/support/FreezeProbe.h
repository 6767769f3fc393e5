#pragma once

// How long a window's thread stops answering, as a window manager sees it:
// every 10 ms this sends the window _NET_WM_PING (a WM_PROTOCOLS client
// message), which a live client sends straight back to the root window, and
// keeps the longest time to a reply. A ping still unanswered counts with its
// age so far, so a window that froze and never came back reads as frozen.
// Its own X connection and thread; Qt-free, header-only. Link PkgConfig::XCB.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <poll.h>
#include <thread>
#include <xcb/xcb.h>

namespace morvek::x11 {

class FreezeProbe {
public:
    using Clock = std::chrono::steady_clock;

    explicit FreezeProbe(std::uint32_t window) : window_(window) {}
    ~FreezeProbe() { stop(); }
    FreezeProbe(const FreezeProbe&) = delete;
    FreezeProbe& operator=(const FreezeProbe&) = delete;

    // On $DISPLAY. False when the server or the atoms cannot be had.
    bool start() {
        c_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c_))
            return false;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        protocols_ = atom("WM_PROTOCOLS");
        ping_ = atom("_NET_WM_PING");
        if (protocols_ == XCB_ATOM_NONE || ping_ == XCB_ATOM_NONE)
            return false;
        // Qt sends its replies to the root for StructureNotify and
        // SubstructureRedirect; the window manager holds the second.
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c_);
        running_ = true;
        thread_ = std::thread([this] { run(); });
        return true;
    }

    void stop() {
        if (running_.exchange(false))
            thread_.join();
        if (c_) {
            xcb_disconnect(c_);
            c_ = nullptr;
        }
    }

    // The longest time to a reply so far, or the age of the oldest ping
    // not answered yet if that is longer.
    double longestMs() const {
        const std::lock_guard lock(mutex_);
        double longest = longest_;
        if (!sent_.empty())
            longest = std::max(longest, ms(Clock::now() - sent_.begin()->second));
        return longest;
    }
    int replies() const {
        const std::lock_guard lock(mutex_);
        return replies_;
    }
    // Starts the longest time anew, from the pings sent after now.
    void reset() {
        const std::lock_guard lock(mutex_);
        longest_ = 0;
        sent_.clear();
    }

private:
    static double ms(Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    }

    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return a;
    }

    void send(std::uint32_t serial) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window_;
        event.type = protocols_;
        event.data.data32[0] = ping_;
        event.data.data32[1] = serial; // the timestamp, which the reply carries back
        event.data.data32[2] = window_;
        xcb_send_event(c_, 0, window_, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(c_);
    }

    void run() {
        // Far from the X timestamps that a window manager's own pings carry.
        std::uint32_t serial = 0x70000000;
        auto next = Clock::now();
        pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
        while (running_) {
            const auto now = Clock::now();
            if (now >= next) {
                {
                    const std::lock_guard lock(mutex_);
                    sent_[++serial] = now;
                }
                send(serial);
                next = now + std::chrono::milliseconds(10);
            }
            const int wait = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count());
            (void)::poll(&fd, 1, std::max(wait, 0));
            while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
                if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                    auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
                    if (m->window == root_ && m->type == protocols_ && m->data.data32[0] == ping_ &&
                        m->data.data32[2] == window_)
                        answered(m->data.data32[1]);
                }
                std::free(e);
            }
            if (xcb_connection_has_error(c_))
                break;
        }
    }

    void answered(std::uint32_t serial) {
        const std::lock_guard lock(mutex_);
        auto it = sent_.find(serial);
        if (it == sent_.end())
            return;
        longest_ = std::max(longest_, ms(Clock::now() - it->second));
        ++replies_;
        sent_.erase(it);
    }

    const std::uint32_t window_;
    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t protocols_ = XCB_ATOM_NONE;
    xcb_atom_t ping_ = XCB_ATOM_NONE;
    std::atomic<bool> running_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::uint32_t, Clock::time_point> sent_;
    double longest_ = 0;
    int replies_ = 0;
};

} // namespace morvek::x11
