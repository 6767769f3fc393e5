#pragma once

// When each client window was first mapped on the X server, and by which
// program (the process its _NET_WM_PID names).

#include "StoppableThread.h"

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>
#include <xcb/xcb.h>

namespace morvek::bench {

class MapWatcher {
public:
    struct Map {
        double at;
        xcb_window_t window;
        std::string comm;
    };

    bool start();
    ~MapWatcher();

    // The first map after `after` of a window whose process is named `comm`.
    std::optional<Map> firstMap(const std::string& comm, double after) const;

private:
    xcb_atom_t atom(const char* name);
    std::string commOfWindow(xcb_window_t w);
    void mapped(xcb_window_t w, double at);
    void run(int stopFd);

    xcb_connection_t* conn_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t wmPid_ = 0;
    StoppableThread thread_;
    std::set<xcb_window_t> seen_;
    mutable std::mutex mutex_;
    std::vector<Map> maps_;
};

} // namespace morvek::bench
