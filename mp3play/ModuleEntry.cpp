// The Mp3Play control as a loadable module: its class, its dispatch ids and
// its registration, over the engine in Mp3Play.h.

#include "mp3play/Members.h"
#include "mp3play/Mp3Play.h"
#include "platform/com/ControlAbi.h"
#include "platform/com/Registry.h"
#include "platform/os/HandlerDeadline.h"
#include "platform/text/PathCodec.h"

#include <cctype>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <new>
#include <string>

namespace {

using mp3play::members::ClassId;
using mp3play::members::ProgId;
namespace dispid = mp3play::members;

// One allocation holds both the ABI's view and the engine: createInstance makes it with new, and
// releaseControl deletes it.
struct Control {
    MvDispatch base; // first, so the ABI's pointer is the object's
    mp3play::Mp3Play engine;
};

// Valid only for pointers that createInstance handed out, and only while base stays the first
// member.
Control* self(MvDispatch* object) {
    return reinterpret_cast<Control*>(object);
}

// A view, not a copy: it lasts no longer than the variant's characters. The length counts 16-bit
// units, so embedded zeros survive.
std::u16string_view textOf(const MvVariant& value) {
    return {reinterpret_cast<const char16_t*>(value.value.str.chars), value.value.str.length};
}

// The caller owns the new array and gives it back through clearResult. The allocation comes before
// the variant is touched, so when it throws the result is still empty.
void setText(MvVariant* result, const std::u16string& text) {
    auto* chars = new uint16_t[text.size() + 1];
    for (std::size_t i = 0; i < text.size(); ++i)
        chars[i] = text[i];
    result->type = MV_VT_BSTR;
    result->value.str.chars = chars;
    result->value.str.length = static_cast<uint32_t>(text.size());
}

// Relies on invokeControl for a non-null result that is already empty, so members without a value
// just return MV_S_OK. Arguments are counted before they are read.
int32_t invokeMember(Control* control, int32_t member, const MvVariant* args, uint32_t argc,
                     MvVariant* result) {
    auto& engine = control->engine;
    auto noArguments = [argc] {
        return argc == 0 ? MV_S_OK : MV_E_BADPARAMCOUNT;
    };
    switch (member) {
    case dispid::OpenFile: {
        if (argc != 2)
            return MV_E_BADPARAMCOUNT;
        if (!args || args[0].type != MV_VT_BSTR || args[1].type != MV_VT_BSTR)
            return MV_E_TYPEMISMATCH;
        const std::string path = platform::text::encodePath(textOf(args[0]));
        result->type = MV_VT_I4;
        // The engine's status travels as the value, not as the call's return code: a missing file
        // gives MV_S_OK with -1 (NotFound) in i4.
        result->value.i4 = engine.openFile(path);
        return MV_S_OK;
    }
    case dispid::Play:
    case dispid::Pause:
    case dispid::Stop:
    case dispid::CloseFile: {
        if (const int32_t rc = noArguments(); rc != MV_S_OK)
            return rc;
        if (member == dispid::Play)
            engine.play();
        else if (member == dispid::Pause)
            engine.pause();
        else if (member == dispid::Stop)
            engine.stop();
        else
            engine.closeFile();
        return MV_S_OK;
    }
    case dispid::LengthSeconds:
        if (const int32_t rc = noArguments(); rc != MV_S_OK)
            return rc;
        result->type = MV_VT_R8;
        // 0 with no file open. The value can change between calls while the engine's scan is still
        // counting frames.
        result->value.r8 = engine.lengthSeconds();
        return MV_S_OK;
    case dispid::PlayState: {
        if (const int32_t rc = noArguments(); rc != MV_S_OK)
            return rc;
        namespace state = mp3play::members::play_state;
        using State = mp3play::Mp3Play::State;
        const State now = engine.state();
        result->type = MV_VT_I4;
        // A track that played to its end is Open to the engine, so it reads as NotPlaying, the
        // same as one never started.
        result->value.i4 = now == State::Playing  ? state::Playing
                           : now == State::Paused ? state::Paused
                           : now == State::Open   ? state::NotPlaying
                                                  : state::NoFile;
        return MV_S_OK;
    }
    case dispid::TitleText:
    case dispid::ArtistText:
    case dispid::AlbumText:
    case dispid::ExtraTagText: {
        if (const int32_t rc = noArguments(); rc != MV_S_OK)
            return rc;
        // The last arm needs no test, because the case labels let only these four ids in. A new
        // text id needs its own arm here, or it would return the extra text.
        const std::u16string text = member == dispid::TitleText    ? engine.titleText()
                                    : member == dispid::ArtistText ? engine.artistText()
                                    : member == dispid::AlbumText  ? engine.albumText()
                                                                   : engine.extraTagText();
        setText(result, text);
        return MV_S_OK;
    }
    default:
        return MV_E_MEMBERNOTFOUND;
    }
}

// Runs the engine's destructor, which waits at most 300 ms for the audio thread before leaving it
// behind.
void releaseControl(MvDispatch* object) {
    delete self(object);
}

// The delete[] pairs with the new[] in setText, so strings must come back to this module to be
// freed. Resetting the variant makes a second clear harmless.
void clearResult(MvDispatch*, MvVariant* result) {
    if (!result)
        return;
    if (result->type == MV_VT_BSTR)
        delete[] result->value.str.chars;
    result->type = MV_VT_EMPTY;
    result->value.str = MvString{nullptr, 0};
}

int32_t invokeControl(MvDispatch* object, int32_t member, const MvVariant* args, uint32_t argc,
                      MvVariant* result, int64_t withinNs) {
    if (!object || !result)
        return MV_E_FAIL;
    // Overwrites without freeing: a string left from an earlier call must go through clearResult
    // first.
    result->type = MV_VT_EMPTY;
    // The engine's waits on storage end by what is left of the caller's
    // bound (mp3play/StorageWait.h reads it), or by their own.
    const platform::os::HandlerDeadline bound(
        withinNs < 0 ? platform::os::StorageClock::duration(platform::os::StorageWait)
                     : std::chrono::nanoseconds(withinNs));
    try {
        return invokeMember(self(object), member, args, argc, result);
    } catch (const std::bad_alloc&) {
        // A member may have set the type before it threw, as OpenFile does ahead of the engine's
        // call, so the result is emptied again.
        result->type = MV_VT_EMPTY;
        return MV_E_OUTOFMEMORY;
    } catch (...) {
        result->type = MV_VT_EMPTY;
        return MV_E_EXCEPTION;
    }
}

const MvDispatchVtbl controlVtbl = {releaseControl, invokeControl, clearResult};

// Ignores case. The loop stops at the shorter string's end, and the final test then rejects a mere
// prefix: "ab" against "abc" compares the terminator with 'c'. The casts matter because toupper is
// undefined for negative char values.
bool sameClassId(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::toupper(static_cast<unsigned char>(*a)) !=
            std::toupper(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

int32_t createInstance(const char* clsid, MvDispatch** out) {
    if (!out)
        return MV_E_FAIL;
    *out = nullptr;
    if (!clsid || !sameClassId(clsid, ClassId))
        return MV_E_NOCLASS;
    try {
        // The engine is built in place, as it can be neither copied nor moved, and its audio
        // thread starts here.
        auto* control = new Control{{&controlVtbl}, mp3play::Mp3Play()};
        *out = &control->base;
        return MV_S_OK;
    } catch (const std::bad_alloc&) {
        return MV_E_OUTOFMEMORY;
    } catch (...) {
        // Reached, for one, when the system refuses to start the engine's thread.
        return MV_E_FAIL;
    }
}

// The file this code was loaded from, made absolute.
std::string modulePath() {
    // Looking up a function of this module finds the module's own file rather than the host's
    // program.
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&createInstance), &info) == 0 || !info.dli_fname)
        return {};
    char resolved[PATH_MAX];
    if (!realpath(info.dli_fname, resolved))
        return {};
    return resolved;
}

// Every failure, thrown or returned, becomes MV_E_REGISTRY; the error text is dropped.
int32_t registerServer() {
    try {
        const std::string path = modulePath();
        if (path.empty())
            return MV_E_REGISTRY;
        std::string error;
        return platform::com::writeClassRecord({ClassId, ProgId, path}, &error) ? MV_S_OK
                                                                                : MV_E_REGISTRY;
    } catch (...) {
        return MV_E_REGISTRY;
    }
}

int32_t unregisterServer() {
    try {
        std::string error;
        return platform::com::removeClassRecord(ClassId, ProgId, &error) ? MV_S_OK : MV_E_REGISTRY;
    } catch (...) {
        return MV_E_REGISTRY;
    }
}

const MvModule module = {MV_ABI_VERSION, createInstance, registerServer, unregisterServer};

} // namespace

// Versions must match exactly, since the host goes on to call through these tables by their
// layout. The returned table is static, so the host must not free it.
extern "C" __attribute__((visibility("default"))) const MvModule*
mv_module_entry(uint32_t host_abi_version) {
    return host_abi_version == MV_ABI_VERSION ? &module : nullptr;
}
