// Plays a file through mp3play.ocx as a host would: loads the module, finds
// its entry, creates the control and calls it by dispatch id. No Qt, so its
// time and memory are the module's own.
//
//   mp3play_bench_driver MODULE FILE play   plays FILE to its end
//   mp3play_bench_driver MODULE FILE open   prints how long OpenFile and
//                                           Play took on this thread, stops

#include "mp3play/Members.h"
#include "platform/com/ControlAbi.h"
#include "platform/text/PathCodec.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[3], "play") != 0 && std::strcmp(argv[3], "open") != 0)) {
        std::fprintf(stderr, "usage: %s MODULE FILE play|open\n", argv[0]);
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    auto entry = reinterpret_cast<MvModuleEntry>(dlsym(library, MV_MODULE_ENTRY_NAME));
    const MvModule* module = entry ? entry(MV_ABI_VERSION) : nullptr;
    MvDispatch* control = nullptr;
    if (!module || module->create_instance(mp3play::members::ClassId, &control) != MV_S_OK) {
        std::fprintf(stderr, "cannot create the control\n");
        return 1;
    }
    auto call = [control](int32_t dispid, const MvVariant* args, uint32_t count) {
        MvVariant result{};
        const int32_t rc = control->vtbl->invoke(control, dispid, args, count, &result, -1);
        if (rc != MV_S_OK)
            std::fprintf(stderr, "dispid %d failed: 0x%08x\n", dispid, static_cast<unsigned>(rc));
        return result;
    };

    const std::u16string path = platform::text::decodePath(argv[2]);
    MvVariant args[2]{};
    args[0].type = MV_VT_BSTR;
    args[0].value.str = {reinterpret_cast<const uint16_t*>(path.data()),
                         static_cast<uint32_t>(path.size())};
    args[1].type = MV_VT_BSTR;
    args[1].value.str = {nullptr, 0};

    const auto opening = Clock::now();
    const MvVariant status = call(mp3play::members::OpenFile, args, 2);
    const double openMs = msSince(opening);
    const auto playing = Clock::now();
    call(mp3play::members::Play, nullptr, 0);
    const double playMs = msSince(playing);
    // A file the control refuses still took its time on this thread.
    if (std::strcmp(argv[3], "open") == 0)
        std::printf("open_ms %.3f play_ms %.3f status %d\n", openMs, playMs, status.value.i4);
    if (status.value.i4 != 0) {
        std::fprintf(stderr, "OpenFile gave %d\n", status.value.i4);
        return 1;
    }
    if (std::strcmp(argv[3], "play") == 0) {
        // Nothing tells the host that a track has ended: wait out its length,
        // which may still grow once its frames have been counted.
        const auto started = Clock::now();
        for (;;) {
            const double length = call(mp3play::members::LengthSeconds, nullptr, 0).value.r8;
            if (std::chrono::duration<double>(Clock::now() - started).count() > length + 0.5)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    control->vtbl->release(control);
    return 0;
}
