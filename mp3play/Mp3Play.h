#pragma once

// The playback engine behind the Mp3Play control.
//
// Threads. Functions and classes that run on one thread only carry its
// name in a comment: [caller's thread], [audio thread], [scanner thread].
// - The caller's thread: the host's window thread, which calls every member
//   of Mp3Play (any one thread at a time would do: they take callerMutex).
//   The host makes the engine on another thread and hands it over: the
//   player creates its control (platform/com/Dispatch.cpp, the module's
//   entry, this constructor, which starts the audio thread and the scanner)
//   on a thread of std::async in its main, while the application connects
//   to the display, and the window thread takes it from that future as it
//   builds the control's site, and makes every call from then on, the
//   destructor's too. The hand-over is the future's; callerMutex orders
//   the rest.
//   OpenFile does not read the file on this thread: it opens the file,
//   probes its first frames with a decoder of its own and reads the tags
//   (openTrack in Track.h, tags/) on a worker thread (StorageWait.h), every
//   read bounded by what the file can hold and by a cap, and the walk over a
//   tag's frames or items by their number too, and waits for it within the
//   storage bound. So it takes a millisecond or so whatever the file claims
//   or its tags hold, and 1 s at the most on storage that is slow or hangs
//   (a FUSE file system, an NFS share whose server is gone, a dying USB
//   stick): past that it reports ReadError with no file open, and the
//   worker, when the kernel lets its read go, closes what it opened.
//   Everything else only posts a command or reads what the other threads
//   published.
// - The audio thread ("mp3play-audio", AudioThread), one per engine,
//   started with it. It runs a libpulse main loop (pa_mainloop) that sleeps
//   on the sound server's socket and on an eventfd that the caller's thread
//   writes, and it owns the decoder (an mpg123 handle) of the running Play,
//   which AudioPlayer drives through the phases of its table, and the
//   outputs (Output), in the order Outputs.cpp tries them: the connection to
//   the sound server with its one stream (PulseOutput), and the libout123
//   handle for ALSA and the other drivers (Out123Output). It connects to the
//   server as soon as it starts, while the host goes on making its window,
//   and opens a stream in the most common format, kept corked, so that the
//   first Play finds it ready.
// - The length scanner ("mp3play-length"), one per engine: counts the frames
//   of each opened file with a decoder of its own (LengthScanner).
// - Storage workers, one for each open and for each close of a file the
//   caller let go last: short-lived, detached, each owning what it touches
//   (a copy of the path, the track it opens or closes), so that one left in
//   a read that hangs harms nothing; once 4 of them are left behind on one
//   file system, a new open there is not tried, while other file systems
//   go on (StorageWait.h, platform/os/BoundedWait.h).
// - The sound server's client has no thread of its own: libpulse runs on
//   the audio thread's main loop. Only a libout123 driver may start one
//   while its device is open (ALSA's pulse plugin does); it belongs to that
//   device and ends when the audio thread closes it.
//
// What each owns. A Track (the file's descriptor, its tags, its length) is
// shared by the three threads through shared_ptr, and the file closes when
// the last lets go: the caller's copy goes at CloseFile or the next
// OpenFile, the audio thread's at the end of its Play, the scanner's after
// its scan. Closing a file can wait on its file system too (a FUSE or NFS
// flush), so when the caller's copy is the last, a worker drops it. The
// tags are written before the track is shared and never again. The
// caller's snapshot (the track, the generation of the running Play,
// paused) is its own, under callerMutex. The Channel (Channel.h: command
// queue, eventfd, the finished generation) is shared by the caller's and
// the audio thread.
//
// What crosses, and how.
// - Caller to audio thread: commands (Play with its track and generation,
//   Pause, Resume, Stop, Quit) on the channel's queue under its mutex, then
//   a write to the eventfd. A Play or a Stop drops what is still queued.
// - Audio thread to caller: the channel's finished generation, an atomic:
//   the generation of the last Play that ended by itself. State() compares
//   it with the snapshot's. And the channel's exited flag, under its mutex,
//   set as the thread ends: should its main loop ever fail, nothing reads
//   as playing, and the next Play joins the ended thread and starts a new
//   one on a new channel. Nothing else comes back.
// - Caller to scanner: tracks on its queue under its mutex; a track's
//   cancelled flag, set at CloseFile, ends its scan at the next read.
// - Scanner to caller: the track's lengthSeconds and lengthFinal, atomics.
//
// Lock order: callerMutex, then the channel's mutex or the scanner's. The
// audio thread and the scanner take only their own, and only to move a
// queue: never while they decode, read a file or talk to the server. Which
// mutex guards which member, and which functions need one held, is written
// with the attributes of Locks.h, and the clang build checks every access
// (-Wthread-safety).
//
// What the caller's thread waits on: the channel's and the scanner's
// mutex, held by the other side for moments; the file system, only through
// a worker and never longer than the storage bound (1 s,
// platform::os::StorageWait) in any one call: OpenFile waits for the close
// of the file it lets go and for the new file's open and probes together
// within one such second, CloseFile for the close; and at the engine's end
// the audio thread, at most 300 ms, the scanner, at most 300 ms, and the
// close of the open file, at most 300 ms. Never the decoder of a Play, a
// scan's read, a sound device or the sound server: with a server that
// hangs (stopped, suspended), every call returns as soon as with one that
// answers, and with a file whose reads hang under a Play or a scan, no
// later call waits on it.
//
// The end, when the window closes: the destructor posts Quit. The audio
// thread drops its stream, closes the connection without waiting for any
// answer from the server, and ends. One still inside a driver that waits
// (an ALSA device on a hung server) after 300 ms is left behind: all it
// touches it owns (its stack, the shared channel and track), and the module
// stays mapped (RTLD_NODELETE) until the process ends, which does not wait
// for it. The scanner is cancelled, and waited for 300 ms: one inside a
// read that hangs is left behind in the same way, as is a worker still in
// an open or a close, and the process does not wait for them either (the
// kernel ends it once their reads come back). Nothing is lost by ending
// early: the engine keeps nothing, writes no file and no setting, and holds
// no state beyond the process.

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
        // Outputs to try. "pulse" is the sound server through libpulse,
        // tried first wherever it stands; the others are libout123 drivers,
        // in order. Never libout123's default list: with no sound server
        // it ends on a driver that can hang for minutes.
        std::string drivers = "pulse,alsa";
    };

    // Idle: no file. Open: a file that is not playing (not started yet,
    // stopped, played to its end, or no sound output could be opened).
    enum class State { Idle, Open, Playing, Paused };

    Mp3Play();
    explicit Mp3Play(Options options);
    ~Mp3Play(); // stops playback; bounded, see above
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
