// libFuzzer target: arbitrary bytes as an MP3 file, through the control's
// path with sound going to out123's null driver.

#include "tests/fuzz/DriveControl.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace {

struct Session {
    // One control for the whole run, as the player keeps one: state left
    // over from one file must not hurt the next.
    mp3play::Mp3Play control{mp3play::Mp3Play::Options{"dummy"}};
    std::string path = (std::filesystem::temp_directory_path() /
                        ("morvek-fuzz-" + std::to_string(::getpid()) + ".mp3"))
                           .string();
    ~Session() { ::unlink(path.c_str()); }
};

Session& session() {
    static auto* s = new Session;
    static const int cleanup = std::atexit([] { delete s; });
    (void)cleanup;
    return *s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Session& s = session();
    if (!morvek::hardening::writeWhole(s.path, data, size))
        std::abort();
    const auto result = morvek::hardening::driveControl(s.control, s.path);
    // The player takes the length in single precision; no number is a fault.
    if (!result.lengthIsNumber)
        std::abort();
    if (result.status != mp3play::status::Ok && result.length != 0.0)
        std::abort();
    return 0;
}
