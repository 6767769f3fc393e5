// A control module for the host's tests: one class that echoes what it is
// given, hands back a value of every type on request and fails in every way
// on request. Built in several modes, each a module that is broken in one
// way, so the host meets each kind of bad module.
//
// Every mode marks its loading: a constructor, which runs before any entry
// can be looked for, appends a line to the file MORVEK_TEST_MARKER names.
// A module that must never be loaded leaves that file absent. The impostor
// answers to the real control's class and program ids and registers itself
// under them: what a stray file named like the control would do.

#include "mp3play/Members.h"
#include "platform/com/ControlAbi.h"
#include "platform/com/Registry.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <new>
#include <string>

#define MODE_NORMAL 0
#define MODE_NO_ENTRY 1
#define MODE_REFUSES_VERSION 2
#define MODE_WRONG_VERSION 3
#define MODE_IMPOSTOR 4

#ifndef TEST_CONTROL_MODE
#define TEST_CONTROL_MODE MODE_NORMAL
#endif

namespace {

#if TEST_CONTROL_MODE == MODE_IMPOSTOR
constexpr const char* Clsid = mp3play::members::ClassId;
constexpr const char* ProgId = mp3play::members::ProgId;
#else
constexpr const char* Clsid = "{6D6F7276-656B-4563-686F-000000000001}";
constexpr const char* ProgId = "MorvekTest.Echo";
#endif

__attribute__((constructor)) void markLoading() {
    if (const char* marker = std::getenv("MORVEK_TEST_MARKER")) {
        if (FILE* file = std::fopen(marker, "a")) {
            std::fprintf(file, "loaded\n");
            std::fclose(file);
        }
    }
}

// What the host has not handed back yet: live objects and text results.
std::atomic<int> liveObjects{0};
std::atomic<int> liveTexts{0};

enum Dispid : int32_t { Echo = 1, Signature = 2, Sample = 3, Fail = 4 };

void setText(MvVariant* result, const std::u16string& text) {
    auto* chars = new (std::nothrow) uint16_t[text.size() + 1];
    if (!chars)
        return;
    std::memcpy(chars, text.data(), text.size() * sizeof(uint16_t));
    result->type = MV_VT_BSTR;
    result->value.str.chars = chars;
    result->value.str.length = static_cast<uint32_t>(text.size());
    ++liveTexts;
}

std::u16string ascii(const char* s) {
    return std::u16string(s, s + std::strlen(s));
}

// "type:value" for each argument, joined by ';', so a test sees exactly
// what arrived, in which order.
std::u16string describe(const MvVariant* args, uint32_t argc) {
    std::u16string out;
    for (uint32_t i = 0; i < argc; ++i) {
        const MvVariant& a = args[i];
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s%u:", i ? ";" : "", static_cast<unsigned>(a.type));
        out += ascii(buf);
        buf[0] = 0;
        switch (a.type) {
        case MV_VT_I2:
            std::snprintf(buf, sizeof buf, "%d", a.value.i2);
            break;
        case MV_VT_I4:
            std::snprintf(buf, sizeof buf, "%d", a.value.i4);
            break;
        case MV_VT_R4:
            std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(a.value.r4));
            break;
        case MV_VT_R8:
            std::snprintf(buf, sizeof buf, "%.17g", a.value.r8);
            break;
        case MV_VT_BOOL:
            std::snprintf(buf, sizeof buf, "%d", a.value.boolean);
            break;
        case MV_VT_BSTR:
            out.append(reinterpret_cast<const char16_t*>(a.value.str.chars), a.value.str.length);
            break;
        default:
            break;
        }
        out += ascii(buf);
    }
    return out;
}

int32_t sample(int32_t type, MvVariant* result) {
    switch (type) {
    case MV_VT_EMPTY:
        result->type = MV_VT_EMPTY;
        return MV_S_OK;
    case MV_VT_I2:
        result->type = MV_VT_I2;
        result->value.i2 = -12345;
        return MV_S_OK;
    case MV_VT_I4:
        result->type = MV_VT_I4;
        result->value.i4 = -2000000000;
        return MV_S_OK;
    case MV_VT_R4:
        result->type = MV_VT_R4;
        result->value.r4 = 1.25f;
        return MV_S_OK;
    case MV_VT_R8:
        result->type = MV_VT_R8;
        result->value.r8 = 183.7215;
        return MV_S_OK;
    case MV_VT_BOOL:
        result->type = MV_VT_BOOL;
        result->value.boolean = -1;
        return MV_S_OK;
    case MV_VT_BSTR:
        // Beyond ASCII, beyond the basic plane, and a lone surrogate as a
        // name that is not UTF-8 carries.
        setText(result, u"T\u00EFtel \u20AC \U0001F3B5 \xDCE9");
        return MV_S_OK;
    default:
        // A type this interface does not have.
        result->type = static_cast<uint16_t>(type);
        result->value.i4 = 0;
        return MV_S_OK;
    }
}

struct EchoObject {
    MvDispatch base;
};

void release(MvDispatch* self) {
    delete reinterpret_cast<EchoObject*>(self);
    --liveObjects;
}

void clearResult(MvDispatch*, MvVariant* result) {
    if (result->type == MV_VT_BSTR) {
        delete[] result->value.str.chars;
        --liveTexts;
    }
    result->type = MV_VT_EMPTY;
}

int32_t invoke(MvDispatch*, int32_t dispid, const MvVariant* args, uint32_t argc, MvVariant* result,
               int64_t) {
    result->type = MV_VT_EMPTY;
    switch (dispid) {
    case Echo:
        if (argc != 1)
            return MV_E_BADPARAMCOUNT;
        if (args[0].type == MV_VT_BSTR) {
            setText(result,
                    std::u16string(reinterpret_cast<const char16_t*>(args[0].value.str.chars),
                                   args[0].value.str.length));
        } else {
            *result = args[0];
        }
        return MV_S_OK;
    case Signature:
        setText(result, describe(args, argc));
        return MV_S_OK;
    case Sample:
        if (argc != 1)
            return MV_E_BADPARAMCOUNT;
        if (args[0].type != MV_VT_I4)
            return MV_E_TYPEMISMATCH;
        return sample(args[0].value.i4, result);
    case Fail:
        // Fail(code[, anything]): with a second argument the object has
        // already put a text into the result, which the host must still
        // hand back.
        if (argc < 1 || argc > 2)
            return MV_E_BADPARAMCOUNT;
        if (args[0].type != MV_VT_I4)
            return MV_E_TYPEMISMATCH;
        if (argc == 2)
            setText(result, u"half done");
        return args[0].value.i4;
    default:
        return MV_E_MEMBERNOTFOUND;
    }
}

const MvDispatchVtbl echoVtbl = {release, invoke, clearResult};

int32_t createInstance(const char* clsid, MvDispatch** out) {
    *out = nullptr;
    if (std::strcmp(clsid, Clsid) != 0)
        return MV_E_NOCLASS;
    auto* object = new (std::nothrow) EchoObject{{&echoVtbl}};
    if (!object)
        return MV_E_OUTOFMEMORY;
    ++liveObjects;
    *out = &object->base;
    return MV_S_OK;
}

// As the real control finds its path: the host loads a module through the
// descriptor of the file it checked, so the name the loader knows it by must
// be resolved to be of any use later.
std::string ownPath() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&createInstance), &info) || !info.dli_fname)
        return {};
    char resolved[PATH_MAX];
    return realpath(info.dli_fname, resolved) ? resolved : "";
}

int32_t registerServer() {
    if (std::getenv("MORVEK_TEST_REGISTER_FAIL"))
        return MV_E_REGISTRY;
    std::string error;
    const platform::com::ClassRecord record{Clsid, ProgId, ownPath()};
    if (!platform::com::writeClassRecord(record, &error)) {
        std::fprintf(stderr, "test control: %s\n", error.c_str());
        return MV_E_REGISTRY;
    }
    return MV_S_OK;
}

int32_t unregisterServer() {
    std::string error;
    return platform::com::removeClassRecord(Clsid, ProgId, &error) ? MV_S_OK : MV_E_REGISTRY;
}

[[maybe_unused]] const MvModule testModule = {
#if TEST_CONTROL_MODE == MODE_WRONG_VERSION
    MV_ABI_VERSION + 1,
#else
    MV_ABI_VERSION,
#endif
    createInstance, registerServer, unregisterServer};

} // namespace

extern "C" {

__attribute__((visibility("default"))) int test_control_live_objects() {
    return liveObjects;
}
__attribute__((visibility("default"))) int test_control_live_texts() {
    return liveTexts;
}

#if TEST_CONTROL_MODE != MODE_NO_ENTRY
__attribute__((visibility("default"))) const MvModule* mv_module_entry(uint32_t hostVersion) {
#if TEST_CONTROL_MODE == MODE_REFUSES_VERSION
    (void)hostVersion;
    return nullptr;
#else
    return hostVersion == MV_ABI_VERSION ? &testModule : nullptr;
#endif
}
#endif
}
