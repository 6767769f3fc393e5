/*
 * Tells whether a window could open by connecting to the display servers that the environment
 * names and dropping each connection at once. missing() first settles which kinds to try, from its
 * argument or from QT_QPA_PLATFORM, then probes X11 before Wayland and stops at the first that
 * answers. Only when none does is a reason put together from the same variables, which
 * saidMissing() prints to stderr.
 */
#include "DisplayCheck.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace platform::display {
namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool xAnswers() {
    // xcb_connect returns an object even when it fails, so the error is asked of it, and it is
    // disconnected in both cases.
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const bool ok = xcb_connection_has_error(c) == 0;
    xcb_disconnect(c);
    return ok;
}

// Connecting to the compositor's socket is all a Wayland client's connect
// is; libwayland-client would be a dependency of every program for that.
bool waylandAnswers() {
    if (!env("WAYLAND_SOCKET").empty()) // handed over already connected
        return true;
    const std::string name = env("WAYLAND_DISPLAY");
    // The name must not be empty here, which missing() checks before it calls. An absolute name is
    // the socket's path itself; "wayland-0" with a runtime folder of /run/user/1000 gives
    // /run/user/1000/wayland-0.
    const std::string path = name.front() == '/' ? name : env("XDG_RUNTIME_DIR") + '/' + name;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if ((name.front() != '/' && env("XDG_RUNTIME_DIR").empty()) ||
        path.size() >= sizeof address.sun_path)
        return false;
    // The size check above leaves room for the closing null that the extra byte copies.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    int rc;
    do
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    while (rc != 0 && errno == EINTR);
    ::close(fd);
    return rc == 0;
}

std::string quoted(const std::string& text) {
    return '"' + text + '"';
}

} // namespace

std::optional<std::string> missing(Kinds kinds) {
    bool x = true, wayland = kinds == Kinds::X11OrWayland;
    const std::string platforms = env("QT_QPA_PLATFORM");
    if (!platforms.empty()) {
        // Qt tries each in turn; one that needs no display always opens.
        x = wayland = false;
        for (std::size_t at = 0; at <= platforms.size();) {
            // With "wayland;xcb" the parts end at 7 and 11; the last end is the text's size, so
            // the next start, 12, ends the loop.
            const std::size_t end = std::min(platforms.find(';', at), platforms.size());
            const std::string one = platforms.substr(at, end - at);
            if (one == "xcb")
                x = true;
            else if (one.rfind("wayland", 0) == 0)
                wayland = true;
            else if (!one.empty())
                return std::nullopt;
            at = end + 1;
        }
    }
    const std::string display = env("DISPLAY"), waylandDisplay = env("WAYLAND_DISPLAY");
    if ((x && !display.empty() && xAnswers()) ||
        (wayland && !waylandDisplay.empty() && waylandAnswers()))
        return std::nullopt;

    auto clause = [](const char* name, const std::string& value) {
        std::string text = name;
        if (value.empty())
            return text.append(" is not set");
        return text.append(" ").append(quoted(value)).append(" cannot be reached");
    };
    std::string why;
    if (x)
        why = clause("DISPLAY", display);
    if (wayland)
        why += (x ? " and " : "") + clause("WAYLAND_DISPLAY", waylandDisplay);
    // X11 is ruled out only by a QT_QPA_PLATFORM that is set, so there is a value to quote.
    if (!x)
        why += " (QT_QPA_PLATFORM is " + quoted(platforms) + ", so DISPLAY is not used)";
    return why;
}

bool saidMissing(Kinds kinds, const char* consequence) {
    const std::optional<std::string> why = missing(kinds);
    if (!why)
        return false;
    std::fprintf(stderr, "%s: no display: %s%s%s\n", program_invocation_short_name, why->c_str(),
                 consequence ? "; " : "", consequence ? consequence : "");
    return true;
}

} // namespace platform::display
