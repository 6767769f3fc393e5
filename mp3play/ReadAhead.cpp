/*
 * Keeps a sliding window of a track's bytes in memory, filled at its end by a reader thread and
 * emptied from the decoder's position by the audio thread. Starting a feed sets the position first
 * and then launches the reader, which loops: wait for room, read with no lock held, append under
 * the lock, signal the eventfd. Taking bytes makes room and wakes the reader, while a seek outside
 * the window empties it and makes the reader discard a read under way. Destroying the feed cancels
 * the reader without joining it here.
 */
#include "mp3play/ReadAhead.h"

#include "mp3play/Track.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace mp3play {

namespace {

// The first read is short, so that a Play starts at once; later ones are
// long, so that a share that answers slowly still keeps ahead.
constexpr std::size_t FirstRead = 64 * 1024;
constexpr std::size_t NextRead = 256 * 1024;

// How often the end of a file is asked again.
constexpr std::chrono::milliseconds AtEndRetry{500};

} // namespace

ReadAhead::ReadAhead(int wakeFd) : wakeFd_(wakeFd >= 0 ? ::dup(wakeFd) : -1) {}

ReadAhead::~ReadAhead() {
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

void ReadAhead::wake() const {
    if (wakeFd_ >= 0)
        (void)::eventfd_write(wakeFd_, 1);
}

// Cancelling empties data_ but leaves both offsets, so the end can fall below position_. With
// dataAt_ 0 and position_ 100000 this gives 0, where a bare subtraction would wrap to a huge size.
std::size_t ReadAhead::aheadLocked() const {
    const off_t end = dataAt_ + static_cast<off_t>(data_.size());
    return end > position_ ? static_cast<std::size_t>(end - position_) : 0;
}

// Bytes read before a failure or the file's end are still handed out; *ended is set only by a call
// that copies nothing.
std::size_t ReadAhead::take(unsigned char* out, std::size_t most, bool* ended) {
    Lock lock(mutex_);
    const std::size_t n = std::min(most, aheadLocked());
    if (n > 0) {
        std::memcpy(out, data_.data() + (position_ - dataAt_), n);
        position_ += static_cast<off_t>(n);
        changed_.notify_all();
    }
    *ended = n == 0 && (atEnd_ || failed_ || cancelled_);
    return n;
}

void ReadAhead::seek(off_t offset) {
    Lock lock(mutex_);
    if (offset >= dataAt_ && offset <= dataAt_ + static_cast<off_t>(data_.size())) {
        position_ = offset;
        return;
    }
    data_.clear();
    dataAt_ = position_ = offset;
    atEnd_ = false;
    // Lets the reader tell that a read begun before this seek belongs to the old place.
    ++seeks_;
    changed_.notify_all();
}

void ReadAhead::cancel() {
    Lock lock(mutex_);
    cancelled_ = true;
    // The swap frees the memory, where clear() would keep the capacity.
    std::vector<unsigned char>().swap(data_);
    changed_.notify_all();
}

// [reader thread]
void ReadAhead::run(const std::shared_ptr<ReadAhead>& self, const std::shared_ptr<Track>& track) {
    pthread_setname_np(pthread_self(), "mp3play-read");
    std::vector<unsigned char> chunk;
    std::size_t size = FirstRead;
    for (;;) {
        off_t at = 0;
        std::uint64_t seeks = 0;
        {
            Lock lock(self->mutex_);
            if (self->atEnd_)
                (void)lock.waitFor(self->changed_, AtEndRetry,
                                   [&self, seeks = self->seeks_]() REQUIRES(self->mutex_) {
                                       return self->cancelled_ || self->seeks_ != seeks;
                                   });
            // Checked before a read, not after: with one byte of room a whole chunk is still
            // added, so the window can pass MostAhead by almost NextRead.
            lock.wait(self->changed_, [&self]() REQUIRES(self->mutex_) {
                return self->cancelled_ || self->aheadLocked() < MostAhead;
            });
            if (self->cancelled_)
                return;
            at = self->dataAt_ + static_cast<off_t>(self->data_.size());
            seeks = self->seeks_;
        }
        chunk.resize(size);
        ssize_t got;
        do {
            got = ::pread(track->fd, chunk.data(), chunk.size(), at);
        } while (got < 0 && errno == EINTR);
        {
            Lock lock(self->mutex_);
            if (self->cancelled_)
                return;
            if (seeks != self->seeks_)
                continue; // the decoder went elsewhere meanwhile
            if (got < 0) {
                self->failed_ = true;
            } else if (got == 0) {
                self->atEnd_ = true;
            } else {
                self->atEnd_ = false;
                // What lies further behind the decoder than a rewind goes.
                const off_t behind = self->position_ - self->dataAt_;
                // With 1,500,000 bytes behind, 451,424 are erased and dataAt_ rises by as much;
                // position_ is a file offset and stays.
                if (behind > static_cast<off_t>(MostBehind)) {
                    const auto drop = static_cast<std::size_t>(behind) - MostBehind;
                    self->data_.erase(self->data_.begin(),
                                      self->data_.begin() + static_cast<std::ptrdiff_t>(drop));
                    self->dataAt_ += static_cast<off_t>(drop);
                }
                self->data_.insert(self->data_.end(), chunk.begin(), chunk.begin() + got);
            }
        }
        // Also after an end or a failure, so the audio thread learns of those too.
        self->wake();
        if (got < 0)
            return;
        size = NextRead;
    }
}

std::shared_ptr<TrackFeed> TrackFeed::start(const std::shared_ptr<Track>& track, int wakeFd) {
    auto feed = std::make_shared<TrackFeed>();
    feed->read = std::make_shared<ReadAhead>(wakeFd);
    feed->read->seek(track->audioStart);
    feed->mediaName = track->mediaName;
    // The reader shares the ReadAhead and the track but not the feed, so the feed's destructor can
    // run and cancel it.
    feed->reader = Detached::start(track->storage,
                                   [read = feed->read, track] { ReadAhead::run(read, track); });
    if (!feed->reader)
        return nullptr;
    return feed;
}

TrackFeed::~TrackFeed() {
    if (read)
        read->cancel();
}

} // namespace mp3play
