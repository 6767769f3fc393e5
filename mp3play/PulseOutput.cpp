#include "mp3play/PulseOutput.h"

#include <pulse/operation.h>
#include <pulse/proplist.h>
#include <pulse/sample.h>
#include <pulse/utf8.h>
#include <pulse/xmalloc.h>

namespace mp3play {

namespace {

// The server keeps a second of audio and asks for a quarter of it at a
// time: four wake-ups a second while playing. Playback starts with the
// first 20 ms, so a short track is heard at once; Stop and Pause flush or
// cork on the server, so the size of the buffer never delays silence.
pa_buffer_attr bufferFor(long rate, int channels) {
    const auto perSecond = static_cast<std::uint32_t>(rate) * static_cast<std::uint32_t>(channels) *
                           static_cast<std::uint32_t>(sizeof(std::int16_t));
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = perSecond;
    attr.prebuf = perSecond / 50;
    attr.minreq = perSecond / 4;
    attr.fragsize = static_cast<std::uint32_t>(-1);
    return attr;
}

void forget(pa_operation* operation) {
    if (operation)
        pa_operation_unref(operation);
}

// Until a track is started: the stream is opened early so the first Play
// finds it ready.
constexpr const char* NoTrack = "No track";

// The stream's own properties. The application's (its name and icon) are
// the host's: libpulse takes them from the process's environment
// (PULSE_PROP_*) into the connection, and the server gives them to each
// stream of it.
pa_proplist* streamProperties(const std::string& mediaName) {
    pa_proplist* properties = pa_proplist_new();
    if (!properties)
        return nullptr;
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "music");
    pa_proplist_sets(properties, PA_PROP_MEDIA_NAME, mediaName.c_str());
    return properties;
}

} // namespace

PulseOutput::PulseOutput(pa_mainloop_api* loop) : loop_(loop), mediaName_(NoTrack) {
    connect();
}

PulseOutput::~PulseOutput() {
    disconnect();
}

void PulseOutput::newTrack(const std::string& mediaName) {
    reconnect();
    setMediaName(mediaName);
}

void PulseOutput::reconnect() {
    if (!failed_)
        return;
    disconnect();
    failed_ = false;
    connect();
}

// Asynchronous: a server that does not answer leaves the context
// connecting, and a play waits in begin's room() of 0 for it.
void PulseOutput::connect() {
    // No name of the control's own: the connection is the host program's,
    // named as libpulse finds it (the host's PULSE_PROP_* environment, else
    // the program's file name).
    context_ = pa_context_new(loop_, nullptr);
    if (!context_) {
        failed_ = true;
        return;
    }
    pa_context_set_state_callback(context_, &PulseOutput::onContextState, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
        failed_ = true;
}

// Sends no request that wants an answer: closing never waits on the server.
void PulseOutput::disconnect() {
    closeStream();
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
}

void PulseOutput::onContextState(pa_context* context, void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
        // Ready for the format last asked for, or the most common one, so
        // that the first Play finds its stream open.
        if (!output->stream_)
            output->openStream();
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        output->failed_ = true;
        break;
    default:
        break;
    }
}

void PulseOutput::openStream() {
    const pa_sample_spec format{PA_SAMPLE_S16NE, static_cast<std::uint32_t>(rate_),
                                static_cast<std::uint8_t>(channels_)};
    pa_proplist* properties = streamProperties(mediaName_);
    stream_ = properties ? pa_stream_new_with_proplist(context_, mediaName_.c_str(), &format,
                                                       nullptr, properties)
                         : nullptr;
    if (properties)
        pa_proplist_free(properties);
    streamName_ = mediaName_;
    if (!stream_) {
        failed_ = true;
        return;
    }
    pa_stream_set_state_callback(stream_, &PulseOutput::onStreamState, this);
    const pa_buffer_attr attr = bufferFor(rate_, channels_);
    if (pa_stream_connect_playback(stream_, nullptr, &attr, PA_STREAM_START_CORKED, nullptr,
                                   nullptr) < 0)
        failed_ = true;
}

void PulseOutput::closeStream() {
    cancelDrain();
    if (!stream_)
        return;
    if (writing_)
        pa_stream_cancel_write(stream_);
    writing_ = nullptr;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
}

void PulseOutput::onStreamState(pa_stream* stream, void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
        if (!output->corked_)
            forget(pa_stream_cork(stream, 0, nullptr, nullptr));
        output->renameStream(); // named while it was being made
        break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
        output->failed_ = true;
        break;
    default:
        break;
    }
}

void PulseOutput::setMediaName(const std::string& name) {
    char* valid = pa_utf8_filter(name.c_str());
    mediaName_ = valid && *valid ? valid : NoTrack;
    pa_xfree(valid);
    renameStream();
}

// Not waited for: the server renames the stream in its own time.
void PulseOutput::renameStream() {
    if (!streamReady() || streamName_ == mediaName_)
        return;
    pa_proplist* properties = pa_proplist_new();
    if (!properties)
        return;
    pa_proplist_sets(properties, PA_PROP_MEDIA_NAME, mediaName_.c_str());
    forget(pa_stream_proplist_update(stream_, PA_UPDATE_REPLACE, properties, nullptr, nullptr));
    pa_proplist_free(properties);
    streamName_ = mediaName_;
}

bool PulseOutput::streamReady() const {
    return stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY;
}

bool PulseOutput::begin(long rate, int channels) {
    if (failed_ || rate <= 0 || channels < 1 || channels > 2)
        return false;
    cancelDrain();
    drained_ = false;
    if (stream_ && (rate != rate_ || channels != channels_))
        closeStream();
    rate_ = rate;
    channels_ = channels;
    if (!stream_ && context_ && pa_context_get_state(context_) == PA_CONTEXT_READY)
        openStream();
    cork(false);
    return !failed_;
}

std::size_t PulseOutput::room() {
    if (corked_ || !streamReady())
        return 0;
    const std::size_t bytes = pa_stream_writable_size(stream_);
    return bytes == static_cast<std::size_t>(-1) ? 0 : bytes;
}

// Decoded straight into the server's shared memory: no copy on the way.
unsigned char* PulseOutput::buffer(std::size_t* bytes) {
    void* data = nullptr;
    if (!streamReady() || pa_stream_begin_write(stream_, &data, bytes) < 0 || !data) {
        *bytes = 0;
        return nullptr;
    }
    writing_ = data;
    return static_cast<unsigned char*>(data);
}

bool PulseOutput::commit(std::size_t bytes) {
    void* const data = writing_;
    writing_ = nullptr;
    if (!data)
        return bytes == 0;
    if (bytes == 0) {
        pa_stream_cancel_write(stream_);
        return true;
    }
    return pa_stream_write(stream_, data, bytes, nullptr, 0, PA_SEEK_RELATIVE) == 0;
}

// The server keeps what it holds while corked: resuming plays on from the
// very sample where the listener stopped hearing.
std::int64_t PulseOutput::pause() {
    cork(true);
    return 0;
}

void PulseOutput::resume() {
    cork(false);
}

void PulseOutput::drop() {
    cancelDrain();
    drained_ = false;
    if (streamReady())
        forget(pa_stream_flush(stream_, nullptr, nullptr));
    cork(true);
}

void PulseOutput::finish() {
    cancelDrain();
    drained_ = false;
    if (!streamReady()) {
        drained_ = true;
        return;
    }
    // A track shorter than the prebuffer would otherwise wait for it.
    forget(pa_stream_trigger(stream_, nullptr, nullptr));
    drain_ = pa_stream_drain(stream_, &PulseOutput::onDrained, this);
    if (!drain_)
        drained_ = true;
}

void PulseOutput::onDrained(pa_stream*, int, void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    forget(output->drain_);
    output->drain_ = nullptr;
    output->drained_ = true;
}

void PulseOutput::cancelDrain() {
    if (!drain_)
        return;
    pa_operation_cancel(drain_);
    pa_operation_unref(drain_);
    drain_ = nullptr;
}

void PulseOutput::cork(bool corked) {
    const bool changed = corked != corked_;
    corked_ = corked;
    if (changed && streamReady())
        forget(pa_stream_cork(stream_, corked ? 1 : 0, nullptr, nullptr));
}

} // namespace mp3play
