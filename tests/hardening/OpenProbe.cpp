// Opens one file the way the start-up handler does (OpenFile, Play, the four
// tag reads) in a process of its own, so that its peak memory is this file's
// alone, and prints what it saw:
//   status <TAB> milliseconds of the calls <TAB> peak RSS in KiB <TAB> title
//   <TAB> artist <TAB> album <TAB> extra text <TAB> length in seconds, as
//   first given
// No Qt here: the figures are the engine's.

#include "mp3play/Mp3Play.h"
#include "mp3play/tags/Utf16.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

std::string utf8(const std::u16string& text) {
    std::string out = mp3play::tags::toUtf8(text);
    // Tabs and line ends would break the line format.
    std::replace(out.begin(), out.end(), '\t', ' ');
    std::replace(out.begin(), out.end(), '\n', ' ');
    return out;
}

// The peak resident memory of this program, in KiB. Not getrusage: its
// ru_maxrss keeps the peak of the process that forked this one before it
// ran this program, while VmHWM starts afresh with it.
long peakKiB() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, "VmHWM:", 6) == 0)
            kib = std::strtol(line + 6, nullptr, 10);
    std::fclose(status);
    return kib;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    int status = 0;
    double ms = 0;
    std::u16string texts[4];
    double length = 0;
    {
        // The builtin output that takes audio as fast as it comes: the
        // decoder's work on the file is part of what is measured, and no
        // sound server is needed.
        mp3play::Mp3Play player(mp3play::Mp3Play::Options{"test"});
        const auto start = std::chrono::steady_clock::now();
        status = player.openFile(argv[1]);
        player.play();
        texts[0] = player.titleText();
        texts[1] = player.artistText();
        texts[2] = player.albumText();
        texts[3] = player.extraTagText();
        length = player.lengthSeconds();
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                 .count();
        // Let playback and the length count run on a while: what they hold
        // counts too.
        const auto until = start + std::chrono::seconds(1);
        while (player.state() == mp3play::Mp3Play::State::Playing &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        player.closeFile();
    }
    std::printf("%d\t%.2f\t%ld\t%s\t%s\t%s\t%s\t%.3f\n", status, ms, peakKiB(),
                utf8(texts[0]).c_str(), utf8(texts[1]).c_str(), utf8(texts[2]).c_str(),
                utf8(texts[3]).c_str(), length);
    return 0;
}
