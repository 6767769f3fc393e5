#pragma once

// One opened MP3 file: its descriptor, its tag texts and its length. Shared
// by the caller's thread, the reader of its Play and its length scan; the
// file is closed when the last of them lets go, never on the audio thread.

#include "mp3play/tags/TrackTags.h"
#include "platform/os/StorageKey.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

struct mpg123_handle_struct;
typedef struct mpg123_handle_struct mpg123_handle;

namespace mp3play {

struct Track {
    Track() = default;
    ~Track();
    Track(const Track&) = delete;
    Track& operator=(const Track&) = delete;

    int fd = -1;
    off_t size = 0;
    // Where a Play's reads begin: past an ID3v2 tag at the start, which the
    // tag reader has read. Fed to a decoder, a tag is held in memory whole.
    off_t audioStart = 0;
    // The file system it is on, as its descriptor tells: work on it is
    // limited with that one's.
    platform::os::StorageKey storage;
    Tags tags;
    // What the sound server lists the track as: its title, or else its
    // file's name (the system's bytes).
    std::string mediaName;
    long rate = 0;
    std::atomic<double> lengthSeconds{0.0};
    // Set once the frames have been counted; until then the length is the
    // one the first frames gave.
    std::atomic<bool> lengthFinal{false};
};

// Each decoder reads the shared descriptor through its own position with
// pread, so several decoders never move each other's file offset. Reads go
// through a small buffer: the decoder looks for a frame in junk a byte at a
// time, which cost a system call per byte.
struct PreadReader {
    int fd = -1;
    off_t position = 0;
    off_t size = 0;
    const std::atomic<bool>* cancel = nullptr;
    std::vector<unsigned char> buffer{};
    off_t bufferAt = 0; // file offset of buffer's first byte
};

// A decoder that gives signed 16-bit samples at any rate, mono or stereo,
// and keeps quiet about damaged frames.
mpg123_handle* newDecoder();

// Points the decoder at the reader and opens the stream; the reader must
// outlive the decoder's use of it.
bool openDecoder(mpg123_handle* decoder, PreadReader* reader);

// Where an ID3v2 tag at the very start of the file says it ends, past the
// file's end too (a file still growing); 0 when the file starts otherwise.
off_t id3v2TagEnd(int fd);

// [storage worker] Opens the file without blocking on what is not a regular
// file, reads its tags and, from its first frames, its rate and length. Sets
// *status to a value of mp3play::status; null unless it is Ok. The path's
// links are followed step by step (platform/os/FollowLinks.h), `touching`
// told each file system a step reaches; where it answers false, ReadError.
std::shared_ptr<Track>
openTrack(const std::string& path, int* status,
          const std::function<bool(platform::os::StorageKey)>& touching = {});

} // namespace mp3play
