#pragma once

// What a Play decodes from: the bytes of its track that a reader thread of
// its own ("mp3play-read") has read ahead. The audio thread takes them from
// memory and never reads the file itself, so a read that hangs in the
// kernel holds only that reader: the Play runs dry and plays silence, and
// the next command is handled at once. A stopped or replaced Play's reader
// is told to stop and never waited for; one stuck in a read is left behind
// with the track it holds, and closes it when the kernel lets it go.

#include "mp3play/LeftBehind.h"
#include "mp3play/Locks.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace mp3play {

struct Track;

// Shared by the reader thread and the audio thread; the lock is held to
// copy bytes in or out, never while the file is read.
class ReadAhead {
public:
    // At most this much is held ahead of the decoder: some 4 minutes of a
    // 128 kbit/s track, enough for a share that answers every few seconds.
    static constexpr std::size_t MostAhead = 4u << 20;
    // And this much behind it, for an output that loses what it held on a
    // pause and plays it again.
    static constexpr std::size_t MostBehind = 1u << 20;

    // `wakeFd`: an eventfd the reader writes whenever it has read more
    // (duplicated here, so that a reader left behind still has it).
    explicit ReadAhead(int wakeFd);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // [audio thread] Copies up to `most` bytes from the decoder's position
    // on and moves past them. 0 when nothing is there yet, with *ended set
    // when nothing more will come.
    std::size_t take(unsigned char* out, std::size_t most, bool* ended) EXCLUDES(mutex_);
    // [audio thread] The decoder goes on from this file offset.
    void seek(off_t offset) EXCLUDES(mutex_);
    // [any thread] The reader stops at its next step, and what was read is
    // let go now.
    void cancel() EXCLUDES(mutex_);

    // [reader thread] Its body: reads the track's file from the decoder's
    // position on until cancelled or the read fails. At the end of the file
    // it asks again now and then: a file that grows plays on.
    static void run(const std::shared_ptr<ReadAhead>& self, const std::shared_ptr<Track>& track);

private:
    std::size_t aheadLocked() const REQUIRES(mutex_);
    void wake() const;

    Mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<unsigned char> data_ GUARDED_BY(mutex_);
    off_t dataAt_ GUARDED_BY(mutex_) = 0;   // the file offset of data_[0]
    off_t position_ GUARDED_BY(mutex_) = 0; // the decoder's
    std::uint64_t seeks_ GUARDED_BY(mutex_) = 0;
    bool atEnd_ GUARDED_BY(mutex_) = false; // the last read found the file's end
    bool failed_ GUARDED_BY(mutex_) = false;
    bool cancelled_ GUARDED_BY(mutex_) = false;
    const int wakeFd_;
};

// A Play's input, as the caller hands it to the audio thread: the read-ahead
// and its reader. Letting go of it touches no file system: it stops the
// reader, which holds the track.
struct TrackFeed {
    // [caller's thread] Starts a reader of the track from its beginning.
    // Null when the track's file system has too many workers stuck.
    static std::shared_ptr<TrackFeed> start(const std::shared_ptr<Track>& track, int wakeFd);
    ~TrackFeed();

    std::shared_ptr<ReadAhead> read;
    std::unique_ptr<Detached> reader;
    std::string mediaName;
};

} // namespace mp3play
