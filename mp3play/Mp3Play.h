#pragma once

// The playback engine behind the Mp3Play control. The caller's thread (the
// host's window thread) only posts commands and reads a snapshot; decoding
// and sound output live on one audio thread, and measuring the exact length
// of a file without a length header on a worker thread. No call here waits
// on the decoder or the sound device, and nothing throws.

#include <memory>
#include <string>

namespace mp3play {

// What openFile returns: 0, or why the file was not opened.
namespace status {
constexpr int Ok = 0;
constexpr int NotFound = -1;
constexpr int AccessDenied = -2;
constexpr int NotRegularFile = -3;
constexpr int NotMpegAudio = -4;
constexpr int ReadError = -5;
constexpr int OutOfResources = -6;
} // namespace status

class Mp3Play {
public:
    struct Options {
        // out123 drivers to try, in order. Never the library's default list:
        // with no sound server it ends on a driver that can hang for minutes.
        std::string drivers = "pulse,alsa";
    };

    // Idle: no file. Open: a file that is not playing (not started yet,
    // stopped, played to its end, or no sound output could be opened).
    enum class State { Idle, Open, Playing, Paused };

    Mp3Play();
    explicit Mp3Play(Options options);
    ~Mp3Play(); // stops playback and joins every thread it started
    Mp3Play(const Mp3Play&) = delete;
    Mp3Play& operator=(const Mp3Play&) = delete;

    // `path` is the file name as the system's bytes. Closes what is open
    // first, also when the new file then fails to open.
    int openFile(const std::string& path);
    // Starts the open file from its beginning.
    void play();
    // Switches between paused and playing; nothing unless playing or paused.
    void pause();
    void stop();
    void closeFile();

    // 0 with no file. At once after the open: exact when the file has a
    // LAME/Xing header, else estimated from its size. Then, once a worker
    // thread has counted the frames, what the file really holds.
    double lengthSeconds() const;
    bool lengthIsFinal() const;

    // Empty with no file or no such tag. The extra text is the year.
    std::u16string titleText() const;
    std::u16string artistText() const;
    std::u16string albumText() const;
    std::u16string extraTagText() const;

    State state() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace mp3play
