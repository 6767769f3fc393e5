#include "launcher/Form1.h"

#include "platform/shell/Shell.h"

namespace Form1 {
namespace {

// The player creates the control from its registration as its window loads,
// so the registration tool gets the time to finish first. Only its ending is
// waited for, never its outcome. It may sit on its own message box until the
// user answers, so the wait has an end: registering itself takes a fraction
// of this.
constexpr int kRegistrationWaitMs = 5000;

} // namespace

void Form_Load() {
    const auto registration =
        platform::shell(QStringLiteral("regsvr32 mp3play.ocx"), platform::windowstyle::NormalFocus);
    platform::waitForEnd(registration, kRegistrationWaitMs);
    platform::shell(QStringLiteral("morvekmp3.exe"), platform::windowstyle::NormalFocus);
}

} // namespace Form1
