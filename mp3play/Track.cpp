#include "mp3play/Track.h"

#include "mp3play/Mp3Play.h"
#include "mp3play/tags/Utf16.h"
#include "platform/os/FollowLinks.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mpg123.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mp3play {

Track::~Track() {
    if (fd >= 0)
        ::close(fd);
}

namespace {

constexpr std::size_t ReadBuffer = 16 * 1024;

mpg123_ssize_t readAt(void* handle, void* out, size_t bytes) {
    auto* reader = static_cast<PreadReader*>(handle);
    if (reader->cancel && reader->cancel->load(std::memory_order_relaxed)) {
        errno = ECANCELED;
        return -1;
    }
    auto& buffer = reader->buffer;
    const off_t end = reader->bufferAt + static_cast<off_t>(buffer.size());
    if (reader->position < reader->bufferAt || reader->position >= end) {
        ssize_t got;
        if (bytes >= ReadBuffer) {
            do {
                got = ::pread(reader->fd, out, bytes, reader->position);
            } while (got < 0 && errno == EINTR);
            if (got > 0)
                reader->position += got;
            return got;
        }
        buffer.resize(ReadBuffer);
        do {
            got = ::pread(reader->fd, buffer.data(), buffer.size(), reader->position);
        } while (got < 0 && errno == EINTR);
        buffer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        reader->bufferAt = reader->position;
        if (got <= 0)
            return got;
    }
    const std::size_t from = static_cast<std::size_t>(reader->position - reader->bufferAt);
    const std::size_t n = std::min(bytes, buffer.size() - from);
    std::memcpy(out, buffer.data() + from, n);
    reader->position += static_cast<off_t>(n);
    return static_cast<mpg123_ssize_t>(n);
}

off_t seekTo(void* handle, off_t offset, int whence) {
    auto* reader = static_cast<PreadReader*>(handle);
    off_t base = 0;
    if (whence == SEEK_CUR)
        base = reader->position;
    else if (whence == SEEK_END)
        base = reader->size;
    else if (whence != SEEK_SET) {
        errno = EINVAL;
        return -1;
    }
    if (base + offset < 0) {
        errno = EINVAL;
        return -1;
    }
    reader->position = base + offset;
    return reader->position;
}

int openStatusFromErrno(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return status::NotFound;
    case EACCES:
    case EPERM:
        return status::AccessDenied;
    case EMFILE:
    case ENFILE:
    case ENOMEM:
        return status::OutOfResources;
    default:
        return status::ReadError;
    }
}

} // namespace

mpg123_handle* newDecoder() {
    int error = MPG123_OK;
    mpg123_handle* decoder = mpg123_new(nullptr, &error);
    if (!decoder)
        return nullptr;
    // ID3v2 is read by the tag reader, within bounds; the decoder's own
    // reader would take in all the size a header claims.
    mpg123_param(decoder, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS | MPG123_SKIP_ID3V2, 0);
    // Once in a stream, give up a resync after this much; junk before the
    // first frame the decoder searches for 64 KiB at most.
    mpg123_param(decoder, MPG123_RESYNC_LIMIT, 1024, 0);
    mpg123_format_none(decoder);
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i)
        mpg123_format(decoder, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_replace_reader_handle(decoder, readAt, seekTo, nullptr) != MPG123_OK) {
        mpg123_delete(decoder);
        return nullptr;
    }
    return decoder;
}

bool openDecoder(mpg123_handle* decoder, PreadReader* reader) {
    return mpg123_open_handle(decoder, reader) == MPG123_OK;
}

off_t id3v2TagEnd(int fd) {
    unsigned char header[10];
    if (::pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        std::memcmp(header, "ID3", 3) != 0 ||
        ((header[6] | header[7] | header[8] | header[9]) & 0x80))
        return 0;
    const off_t body = (off_t(header[6]) << 21) | (off_t(header[7]) << 14) |
                       (off_t(header[8]) << 7) | off_t(header[9]);
    return 10 + body + ((header[5] & 0x10) ? 10 : 0);
}

namespace {

// The most samples a file of this size can hold: the smallest MPEG frame,
// 24 bytes, carries 576 samples.
off_t mostSamples(off_t size) {
    return (size / 24 + 2) * 576;
}

// [storage worker] The length in samples that the decoder gives from the
// first frames, or -1 when they hold no MPEG audio, -2 when no decoder could
// be made.
off_t firstFrameLength(int fd, off_t size, long* rate, bool ignoreInfoFrame = false) {
    mpg123_handle* probe = newDecoder();
    if (!probe)
        return -2;
    if (ignoreInfoFrame)
        mpg123_param(probe, MPG123_ADD_FLAGS, MPG123_IGNORE_INFOFRAME, 0);
    PreadReader reader{fd, 0, size, nullptr};
    int channels = 0, encoding = 0;
    off_t samples = -1;
    if (openDecoder(probe, &reader) &&
        mpg123_getformat(probe, rate, &channels, &encoding) == MPG123_OK && *rate > 0)
        samples = std::max<off_t>(0, mpg123_length(probe));
    mpg123_close(probe);
    mpg123_delete(probe);
    // A Xing/Info header can claim billions of frames; the estimate from
    // the file's size is then nearer the truth.
    if (!ignoreInfoFrame && samples > mostSamples(size))
        return firstFrameLength(fd, size, rate, true);
    return samples;
}

} // namespace

// [storage worker]
std::shared_ptr<Track> openTrack(const std::string& path, int* status,
                                 const std::function<bool(platform::os::StorageKey)>& touching) {
    *status = status::Ok;
    const platform::os::FollowedPath followed = platform::os::followLinks(
        path, [&](platform::os::StorageKey key) { return !touching || touching(key); });
    if (followed.error != 0) {
        *status = openStatusFromErrno(followed.error);
        return nullptr;
    }
    // O_NONBLOCK so that a FIFO or a device is refused instead of waited on.
    const int fd = ::open(followed.path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *status = openStatusFromErrno(errno);
        return nullptr;
    }
    auto track = std::make_shared<Track>();
    track->fd = fd;
    track->storage = platform::os::storageKeyOfOpened(fd, followed.storage);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        *status = status::ReadError;
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        *status = status::NotRegularFile;
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        *status = status::ReadError;
        return nullptr;
    }
    track->size = info.st_size;

    // The decoder first: it gives up on what is no MPEG audio after 64 KiB.
    long rate = 0;
    const off_t samples = firstFrameLength(fd, track->size, &rate);
    if (samples < 0) {
        *status = samples == -2 ? status::OutOfResources : status::NotMpegAudio;
        return nullptr;
    }
    track->tags = readTags(fd, track->size);
    const off_t tagEnd = id3v2TagEnd(fd);
    track->audioStart = tagEnd < track->size ? tagEnd : 0;
    track->mediaName = track->tags.title.empty() ? path.substr(path.rfind('/') + 1)
                                                 : tags::toUtf8(track->tags.title);
    track->rate = rate;
    // Exact when a LAME/Xing header gave it, an estimate from the size
    // otherwise. MPG123_ACCURATE does not tell which: it speaks of positions.
    track->lengthSeconds = static_cast<double>(samples) / static_cast<double>(rate);
    return track;
}

} // namespace mp3play
