#include "launcher/Form1.h"

#include "mp3play/Members.h"
#include "platform/com/Registry.h"
#include "platform/errors/Error.h"
#include "platform/os/Fd.h"
#include "platform/shell/Shell.h"
#include "platform/shell/StartedWith.h"
#include "platform/trust/TrustedFile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace Form1 {
namespace {

namespace fs = std::filesystem;

// Set for everything a start starts, to the start's process id: a start that
// finds it set was started, directly or not, by a start of the same launch.
constexpr char LaunchVariable[] = "MORVEK_LAUNCH";

// The player creates the control from its registration as its window loads,
// so the registration tool gets the time to register it first. Only that is
// waited for, never the tool's outcome: once the record names the control
// beside the launcher, or the tool has ended, the player may start. The tool
// may sit on its message box until the user answers, so the wait has an end:
// registering itself takes a fraction of this.
constexpr auto kRegistrationWait = std::chrono::milliseconds(5000);

// The control beside us is looked at through the trust walk alone: it may be
// another user's link, and where that leads is not to be followed.
bool controlRegisteredBesideUs() {
    std::error_code ec;
    const auto self = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return false;
    const auto record = platform::com::findClassByProgId(mp3play::members::ProgId);
    if (!record)
        return false;
    const platform::trust::TrustedFile beside((self.parent_path() / "mp3play.ocx").string());
    struct stat registered {};
    return beside.trusted() && ::stat(record->modulePath.c_str(), &registered) == 0 &&
           registered.st_dev == beside.device() && registered.st_ino == beside.inode();
}

// Watches the folder the registration's last entry arrives in; while that
// folder does not exist yet (a first registration makes it), the deepest
// folder on the way to it that does, to hear of the next one down being
// made. Each watch is set before the next folder down is looked for, so a
// folder made in between is either found here or heard of. Called again
// after every change, it follows the folders as they appear.
void watchTowards(int inotify, const fs::path& folder) {
    std::vector<fs::path> down; // from the root to the folder
    for (fs::path at = folder;; at = at.parent_path()) {
        down.insert(down.begin(), at);
        if (at == at.parent_path())
            break;
    }
    std::error_code ec;
    for (std::size_t i = 0; i + 1 < down.size(); ++i) {
        if (fs::is_directory(down[i + 1], ec))
            continue;
        inotify_add_watch(inotify, down[i].c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
        if (!fs::is_directory(down[i + 1], ec))
            return;
    }
    inotify_add_watch(inotify, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_CREATE);
}

int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX));
}

// Waits, without a fixed interval, for whichever comes first: the record, the
// tool's end, or the deadline. Both are heard of in one poll: the tool's end
// through its process descriptor, each entry made in the records' folder
// through inotify, and the record is read again only then.
void waitForRegistration(std::int64_t registration) {
    const auto deadline = std::chrono::steady_clock::now() + kRegistrationWait;
    const platform::Fd ended(platform::openProcessDescriptor(registration));
    if (ended.get() < 0) {
        // Gone already, or no process descriptors here: reaped if it ended.
        if (platform::waitForEnd(registration, 0))
            return;
    }
    const platform::Fd changes(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    const auto folder = platform::com::progIdFolder();
    for (;;) {
        if (changes.get() >= 0 && folder)
            watchTowards(changes.get(), *folder);
        // Looked at after the watch is set, so a record written in between
        // is not missed.
        if (controlRegisteredBesideUs())
            return;
        pollfd fds[2] = {{ended.get(), POLLIN, 0}, {changes.get(), POLLIN, 0}};
        int wait = millisecondsUntil(deadline);
        // Without either descriptor nothing would tell us; look again soon.
        if (ended.get() < 0 || changes.get() < 0)
            wait = std::min(wait, 20);
        const int ready = ::poll(fds, 2, wait);
        if (ready < 0 && errno != EINTR)
            return;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            platform::waitForEnd(registration, 0);
            return;
        }
        if (ended.get() < 0 && platform::waitForEnd(registration, 0))
            return;
        if (fds[1].revents & POLLIN) {
            alignas(inotify_event) char drained[4096];
            while (::read(changes.get(), drained, sizeof drained) > 0) {
            }
        }
        if (millisecondsUntil(deadline) == 0)
            return;
    }
}

// The desktop's start-up notice (its id on X11, its activation token on
// Wayland) is meant for the window the user asked for: the player's. The
// first window to show would answer it, and the registration tool's box
// comes first; so the tool starts without it, and it is back in place for
// the player, or for the launcher's own error box.
class StartupNoticeHeldBack {
public:
    StartupNoticeHeldBack() {
        for (Entry& e : entries_) {
            if (const char* value = std::getenv(e.name)) {
                e.value = value;
                ::unsetenv(e.name);
            }
        }
    }
    ~StartupNoticeHeldBack() {
        for (const Entry& e : entries_)
            if (e.value)
                ::setenv(e.name, e.value->c_str(), 1);
    }
    StartupNoticeHeldBack(const StartupNoticeHeldBack&) = delete;
    StartupNoticeHeldBack& operator=(const StartupNoticeHeldBack&) = delete;

private:
    struct Entry {
        const char* name;
        std::optional<std::string> value;
    };
    Entry entries_[2] = {{"DESKTOP_STARTUP_ID", {}}, {"XDG_ACTIVATION_TOKEN", {}}};
};

} // namespace

void Form_Load() {
    // What this start starts is part of its launch, and so is anything that
    // those start in turn. A start among them would start the same programs
    // again, and the one after it too: a player that is a script running
    // start, or two launchers that each find the other under the player's
    // name, would fill the screen with boxes until the display took no more
    // clients. So such a start starts nothing: it tells so and ends.
    if (const char* outer = std::getenv(LaunchVariable)) {
        // Only its digits are told: it names a process, and nothing else.
        std::string launch(outer, ::strnlen(outer, 20));
        std::erase_if(launch, [](char c) { return c < '0' || c > '9'; });
        platform::raise(platform::err::FileNotFound,
                        QStringLiteral("%1: regsvr32 (this start was started by what the start "
                                       "of process %2 started; it starts nothing, or the two "
                                       "would start each other without end)")
                            .arg(platform::describe(platform::err::FileNotFound),
                                 QString::fromLatin1(launch.c_str())));
    }
    ::setenv(LaunchVariable, std::to_string(::getpid()).c_str(), 1);
    // Only the player of this start is told of its tool, never the tool.
    ::unsetenv(platform::StartedWithVariable);
    std::int64_t registration = 0;
    {
        const StartupNoticeHeldBack notice;
        registration = platform::shell(QStringLiteral("regsvr32 mp3play.ocx"),
                                       platform::windowstyle::NormalFocus);
        waitForRegistration(registration);
    }
    ::setenv(platform::StartedWithVariable, std::to_string(registration).c_str(), 1);
    platform::shell(QStringLiteral("morvekmp3.exe"), platform::windowstyle::NormalFocus);
}

} // namespace Form1
