#pragma once

// The playback engine behind the Mp3Play control.
//
// The rule it is built on: a file system's trouble costs only its own
// files. No thread that serves more than one file (the caller's, the audio
// thread) ever reads, stats or closes a file: each file's reads happen on
// threads of that file's own, which may be left behind in the kernel with
// what they hold, and work on a file system with too many of them stuck is
// refused at once while every other file system goes on.
//
// Threads. Functions and classes that run on one thread only carry its
// name in a comment: [caller's thread], [audio thread], [reader thread],
// [scanner thread], [storage worker].
// - The caller's thread: the host's window thread, which calls every member
//   of Mp3Play (any one thread at a time would do: they take callerMutex).
//   The host makes the engine on another thread and hands it over: the
//   player creates its control (platform/com/Dispatch.cpp, the module's
//   entry, this constructor, which starts the audio thread) on a thread of
//   std::async in its main, while the application connects to the display,
//   and the window thread takes it from that future as it builds the
//   control's site, and makes every call from then on, the destructor's
//   too. The hand-over is the future's; callerMutex orders the rest.
//   It never touches a file: OpenFile opens the file, probes its first
//   frames with a decoder of its own and reads the tags (openTrack in
//   Track.h, tags/) on a storage worker, every read bounded by what the
//   file can hold and by a cap, and the walk over a tag's frames or items
//   by their number too, and waits for it within the storage bound. So it
//   takes a millisecond or so whatever the file claims or its tags hold,
//   and 1 s at the most in all (less when its caller has less left of
//   its own bound) on storage that is slow or hangs (a FUSE file system,
//   an NFS share whose server is gone, a dying USB stick):
//   past that it reports ReadError with no file open, and the worker, when
//   the kernel lets its read go, closes what it opened. Everything else
//   only posts a command, starts a thread, or reads what the other threads
//   published.
// - The audio thread ("mp3play-audio", AudioThread), one per engine,
//   started with it. It runs a libpulse main loop (pa_mainloop) that sleeps
//   on the sound server's socket and on an eventfd that the caller's thread
//   and the running Play's reader write, and it owns the decoder (an mpg123
//   handle in feed mode) of the running Play, which AudioPlayer drives
//   through the phases of its table, and the outputs (Output.h: what one
//   output is; OutputChain.h: the chain tried, in order): the connection to
//   the sound server with its one stream (PulseOutput), and the libout123
//   handle for ALSA and the other drivers (Out123Output). It connects to the
//   server as soon as it starts, while the host goes on making its window,
//   and opens a stream in the most common format, kept corked, so that the
//   first Play finds it ready. It decodes only from memory: what the Play's
//   reader has read ahead (ReadAhead.h). A Play whose reader is stuck runs
//   dry and is silent; the audio thread still handles the next command at
//   once, so the next Play of another file is heard at once.
// - A reader ("mp3play-read", ReadAhead), one for each Play, started by
//   Play on the caller's thread: reads the track's file from the decoder's
//   position on, up to 4 MiB ahead of it (1 MiB kept behind it for a
//   rewind), in reads of 256 KiB after a first short one, so that a share
//   that answers every 2 s keeps ahead of a track. At the file's end it asks
//   again twice a second, so that a file that grows plays on. A stopped or
//   replaced Play's reader is told to stop and let go of, never waited for.
// - A length scan ("mp3play-length", LengthScan), one for each opened file,
//   started by OpenFile: counts the frames with a decoder of its own (fed
//   in reads of 256 KiB, walking the frames without decoding them), then
//   looks at the file once a second while it stays open and, when it has
//   grown, counts on from where it stopped with the same decoder, so that a
//   download is read once in all however often it grows; a file that has
//   shrunk is counted anew from its start (SampleCount.h). Let go of at
//   CloseFile or the next OpenFile, it stops at its next read and is never
//   waited for.
// - Storage workers, one for each open and for each close of a file the
//   caller lets go of: short-lived, detached, each owning what it touches
//   (a copy of the path, whose links it follows, the track it opens or
//   closes).
// - The sound server's client has no thread of its own: libpulse runs on
//   the audio thread's main loop. Only a libout123 driver may start one
//   while its device is open (ALSA's pulse plugin does); it belongs to that
//   device and ends when the audio thread closes it.
// Readers, scans and workers each own what they touch, so that one stuck in
// a read that hangs harms nothing (LeftBehind.h). Once one runs past its
// owner (a worker past its wait; a reader or a scan past the Play or the
// file it served and not back within the storage bound, as a stopped
// Play's reader on a good disk is at once), it counts against its file
// system's limit (4) until it comes back: there, a new open, Play or scan
// is refused at once; every other file system goes on as before
// (platform/os/BoundedWait.h). Which file system: for an open's worker,
// the one its last step was on. The worker follows the path's links
// itself, a component at a time (platform/os/FollowLinks.h), and before
// each step names the mount of the path as resolved so far, the mount as
// the mount table names it (platform/os/StorageKey.h): one stuck through a
// link on the local disk into a share that hangs counts against the share,
// and an open that reaches a share that refuses through a link is refused
// at once. For a track's reader, scan and close, the mount its descriptor
// is on (statx's mount id, the same number).
//
// What each owns. A Track (the file's descriptor, its tags, its length) is
// shared through shared_ptr by the caller's thread, the track's scan
// (while it counts or looks, not in between) and the reader of its Play,
// and the file closes when the last of them lets go: the caller's copy goes at CloseFile or the
// next OpenFile, handed to a storage worker, as closing can wait on the file system too (a FUSE or
// NFS flush); a scan's or a reader's as it ends, on its own thread. The
// audio thread never holds a track, nor does a command: a Play carries its
// TrackFeed (the read-ahead and its reader's handle), whose end only stops
// the reader, so a command dropped anywhere closes no file. The tags are
// written before the track is shared and never again; the length is
// atomics. The caller's snapshot (the track, its scan, the channel, the
// generation of the running Play, paused) is its own, under callerMutex.
// The Channel (Channel.h: command queue, eventfd, the finished generation)
// is shared by the caller's and the audio thread; a ReadAhead by the audio
// thread and its reader.
//
// What crosses, and how.
// - Caller to audio thread: commands (Play with its feed and generation,
//   Pause, Resume, Stop, Quit) on the channel's queue under its mutex, then
//   a write to the eventfd. A Play or a Stop drops what is still queued.
// - Audio thread to caller: the channel's finished generation, an atomic:
//   the generation of the last Play that ended by itself. State() compares
//   it with the snapshot's. And the channel's exited flag, under its mutex,
//   set as the thread ends: should its main loop ever fail, nothing reads
//   as playing, and the next Play joins the ended thread and starts a new
//   one on a new channel. Nothing else comes back.
// - Reader to audio thread: bytes, under the read-ahead's mutex, and a
//   write to the channel's eventfd (its own duplicate) as more came.
//   Audio thread to reader: how far the decoder took (which makes room),
//   a seek, and the cancel.
// - Scan to caller: the track's lengthSeconds and lengthFinal, atomics.
//   Caller to scan: its cancel flag, set as the file is let go.
//
// Lock order: callerMutex, then a channel's mutex (ACQUIRED_BEFORE in
// Mp3Play.cpp). The audio thread, the readers and the scans take only their
// own, and only to move a queue or copy bytes: never while they decode,
// read or close a file or talk to the server; nothing that can touch a file
// system happens under a mutex that the caller's thread or another track's
// thread takes. Which mutex guards which member, and which functions need
// one held, is written with the attributes of Locks.h, and the clang build
// checks every access and the order (-Wthread-safety, -Wthread-safety-beta).
//
// What the caller's thread waits on: the channel's mutex, held by the
// audio thread for moments; the file system, only through a worker and
// never longer than the storage bound in any one call: what is left of the
// caller's own bound, which every call across the module's interface
// carries (the host's window thread has one per handler, whatever it
// calls), and 1 s (platform::os::StorageWait) at most. OpenFile waits for
// the close of the file it lets go (50 ms at most: a close that hangs is
// left to its worker) and for the new file's open and probes together
// within that bound, and starts no open once nothing is left of it;
// CloseFile waits for the close (50 ms at most); and at the engine's end the audio thread, at most
// 300 ms, and the close of the open file, at most 50 ms. Never a reader, a
// scan, the decoder of a Play, a sound device or the sound server: with a
// server that hangs (stopped, suspended), every call returns as soon as
// with one that answers, and with a file whose reads hang under a Play or a
// scan, no later call waits on it.
//
// The end, when the window closes: the destructor posts Quit. The audio
// thread, which never waits on a file, drops its stream, closes the
// connection without waiting for any answer from the server, and ends: the
// server lets go of the client and its stream within the close's bound,
// even while a read of the track hangs. One still inside a driver that
// waits (an ALSA device on a hung server) after 300 ms is left behind: all
// it touches it owns (its stack, the shared channel), and the module stays
// mapped until the process ends (keepEngineLoaded, StorageWait.h: the
// engine pins its module as it is made), which does not wait for it. The
// scan and the reader are cancelled and not waited for: one inside a read
// that hangs is left behind in the same way, as is a worker still in an
// open or a close, and the process does not wait for them either (the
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
