#include "mp3play/Track.h"

#include "mp3play/Mp3Play.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mpg123.h>
#include <sys/stat.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/mpegfile.h>
#include <taglib/tfilestream.h>
#include <taglib/tstring.h>
#include <unistd.h>

namespace mp3play {

Track::~Track() {
    if (fd >= 0)
        ::close(fd);
}

namespace {

mpg123_ssize_t readAt(void* handle, void* buffer, size_t bytes) {
    auto* reader = static_cast<PreadReader*>(handle);
    if (reader->cancel && reader->cancel->load(std::memory_order_relaxed)) {
        errno = ECANCELED;
        return -1;
    }
    ssize_t got;
    do {
        got = ::pread(reader->fd, buffer, bytes, reader->position);
    } while (got < 0 && errno == EINTR);
    if (got > 0)
        reader->position += got;
    return got;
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

std::u16string toUtf16(const TagLib::String& text) {
    std::u16string out;
    const std::wstring wide = text.toWString();
    out.reserve(wide.size());
    for (wchar_t c : wide) {
        auto cp = static_cast<char32_t>(c);
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

Tags readTags(int fd) {
    Tags tags;
    // TagLib's stream owns and closes the descriptor it is given.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return tags;
    TagLib::FileStream stream(own, true);
    if (!stream.isOpen())
        return tags;
    // MPEG::File merges ID3v2, APE and ID3v1, in that order of preference.
    TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
    if (!file.isValid())
        return tags;
    const TagLib::Tag* tag = file.tag();
    if (!tag)
        return tags;
    tags.title = toUtf16(tag->title());
    tags.artist = toUtf16(tag->artist());
    tags.album = toUtf16(tag->album());
    if (tag->year() != 0)
        tags.year = toUtf16(TagLib::String::number(static_cast<int>(tag->year())));
    return tags;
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
    mpg123_param(decoder, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0);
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

namespace {

// The length in samples that the decoder gives from the first frames, or -1
// when they hold no MPEG audio, -2 when no decoder could be made.
off_t firstFrameLength(int fd, off_t size, long* rate) {
    mpg123_handle* probe = newDecoder();
    if (!probe)
        return -2;
    PreadReader reader{fd, 0, size, nullptr};
    int channels = 0, encoding = 0;
    off_t samples = -1;
    if (openDecoder(probe, &reader) &&
        mpg123_getformat(probe, rate, &channels, &encoding) == MPG123_OK && *rate > 0)
        samples = std::max<off_t>(0, mpg123_length(probe));
    mpg123_close(probe);
    mpg123_delete(probe);
    return samples;
}

} // namespace

std::shared_ptr<Track> openTrack(const std::string& path, int* status) {
    *status = status::Ok;
    // O_NONBLOCK so that a FIFO or a device is refused instead of waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *status = openStatusFromErrno(errno);
        return nullptr;
    }
    auto track = std::make_shared<Track>();
    track->fd = fd;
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

    // The decoder first: it gives up on what is no MPEG audio after a few
    // kilobytes, while TagLib looks through the whole file for a frame, which
    // held the caller for seconds on a large file of anything else.
    long rate = 0;
    const off_t samples = firstFrameLength(fd, track->size, &rate);
    if (samples < 0) {
        *status = samples == -2 ? status::OutOfResources : status::NotMpegAudio;
        return nullptr;
    }
    track->tags = readTags(fd);
    track->rate = rate;
    // Exact when a LAME/Xing header gave it, an estimate from the size
    // otherwise. MPG123_ACCURATE does not tell which: it speaks of positions.
    track->lengthSeconds = static_cast<double>(samples) / static_cast<double>(rate);
    return track;
}

} // namespace mp3play
