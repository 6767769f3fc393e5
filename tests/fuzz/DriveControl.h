#pragma once

// One pass of the control's path over a file's bytes, as the player drives
// it: open, the four tag reads, the length, a bounded stretch of playback,
// then stop and close. Shared by the fuzzer and the regression tests that
// replay what it found, so both see the very same calls.

#include "mp3play/Mp3Play.h"

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace morvek::hardening {

struct DriveResult {
    int status = 0;
    double length = 0.0;
    bool lengthIsNumber = true;
    std::u16string title, artist, album, extra;
};

inline bool writeWhole(const std::string& path, const std::uint8_t* data, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return ::close(fd) == 0 && done == size;
}

// Plays for at most `playFor`: long enough for the audio thread to decode a
// small file to a driver that never waits, and for the length scan to end.
inline DriveResult driveControl(mp3play::Mp3Play& control, const std::string& path,
                                std::chrono::milliseconds playFor = std::chrono::milliseconds(30)) {
    DriveResult result;
    result.status = control.openFile(path);
    control.play();
    result.title = control.titleText();
    result.artist = control.artistText();
    result.album = control.albumText();
    result.extra = control.extraTagText();
    const auto until = std::chrono::steady_clock::now() + playFor;
    while (std::chrono::steady_clock::now() < until) {
        const auto state = control.state();
        if (state == mp3play::Mp3Play::State::Idle ||
            (state != mp3play::Mp3Play::State::Playing && control.lengthIsFinal()))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Pause and resume mid-stream seek the decoder back; worth a pass too.
    // Each given a moment to reach the audio thread: a Stop drops what is
    // still queued.
    control.pause();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    control.pause();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    result.length = control.lengthSeconds();
    result.lengthIsNumber = std::isfinite(result.length) && result.length >= 0.0;
    control.stop();
    control.closeFile();
    return result;
}

} // namespace morvek::hardening
