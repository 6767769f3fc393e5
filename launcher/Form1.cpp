#include "launcher/Form1.h"

#include "mp3play/Members.h"
#include "platform/com/Registry.h"
#include "platform/shell/Shell.h"

#include <chrono>
#include <filesystem>
#include <system_error>

namespace Form1 {
namespace {

// The player creates the control from its registration as its window loads,
// so the registration tool gets the time to register it first. Only that is
// waited for, never the tool's outcome: once the record names the control
// beside the launcher, or the tool has ended, the player may start. The tool
// may sit on its message box until the user answers, so the wait has an end:
// registering itself takes a fraction of this.
constexpr auto kRegistrationWait = std::chrono::milliseconds(5000);
constexpr int kPollMs = 20;

bool controlRegisteredBesideUs() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return false;
    const auto record = platform::com::findClassByProgId(mp3play::members::ProgId);
    return record &&
           std::filesystem::equivalent(record->modulePath, self.parent_path() / "mp3play.ocx", ec);
}

void waitForRegistration(std::int64_t registration) {
    const auto deadline = std::chrono::steady_clock::now() + kRegistrationWait;
    while (std::chrono::steady_clock::now() < deadline) {
        if (platform::waitForEnd(registration, kPollMs) || controlRegisteredBesideUs())
            return;
    }
}

} // namespace

void Form_Load() {
    const auto registration =
        platform::shell(QStringLiteral("regsvr32 mp3play.ocx"), platform::windowstyle::NormalFocus);
    waitForRegistration(registration);
    platform::shell(QStringLiteral("morvekmp3.exe"), platform::windowstyle::NormalFocus);
}

} // namespace Form1
