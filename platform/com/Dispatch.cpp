#include "platform/com/Dispatch.h"

#include "platform/com/ModuleTrust.h"
#include "platform/com/Registry.h"
#include "platform/errors/Error.h"
#include "platform/os/HandlerDeadline.h"

#include <chrono>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace platform::com {
namespace {

[[noreturn]] void cantCreate(const QString& cause) {
    raise(err::CantCreateObject, describe(err::CantCreateObject) + QStringLiteral(": ") + cause);
}

QString hexCode(std::int32_t code) {
    return QStringLiteral("0x%1").arg(static_cast<std::uint32_t>(code), 8, 16, QLatin1Char('0'));
}

// A loaded module, with the checked file it was loaded from. The module's own
// name for itself runs through that file's descriptor, so the two live and
// end together, and every object of one module shares the one handle.
class ModuleHandle {
public:
    ModuleHandle(std::unique_ptr<CheckedModule> file, void* handle)
        : file_(std::move(file)), handle_(handle) {}
    ~ModuleHandle() { dlclose(handle_); }
    ModuleHandle(const ModuleHandle&) = delete;
    ModuleHandle& operator=(const ModuleHandle&) = delete;
    void* get() const { return handle_; }

private:
    std::unique_ptr<CheckedModule> file_;
    void* handle_;
};

// The modules loaded now, by file identity, so that a second object of a
// module shares the first one's handle instead of loading it under a second
// descriptor.
std::shared_ptr<ModuleHandle> loadModule(const std::string& path) {
    static std::mutex mutex;
    static std::map<std::pair<unsigned long long, unsigned long long>, std::weak_ptr<ModuleHandle>>
        loaded;
    auto file = std::make_unique<CheckedModule>(path);
    if (file->fault() != CheckedModule::Fault::None)
        cantCreate(QString::fromLocal8Bit(file->reason()));
    const std::lock_guard lock(mutex);
    const auto id = std::make_pair(file->device(), file->inode());
    if (auto live = loaded[id].lock())
        return live;
    // Binding everything now makes a module with a missing symbol fail here,
    // with a message, rather than in the middle of a call.
    std::string error;
    void* raw = file->load(RTLD_NOW | RTLD_LOCAL, &error);
    if (!raw)
        cantCreate(QString::fromLocal8Bit(error));
    auto module = std::make_shared<ModuleHandle>(std::move(file), raw);
    loaded[id] = module;
    return module;
}

class ModuleObject final : public Dispatch {
public:
    ModuleObject(std::shared_ptr<ModuleHandle> module, MvDispatch* object)
        : module_(std::move(module)), object_(object) {}
    // The object goes before its module's code can be unmapped.
    ~ModuleObject() override { object_->vtbl->release(object_); }
    ModuleObject(const ModuleObject&) = delete;
    ModuleObject& operator=(const ModuleObject&) = delete;

    Variant invoke(int dispid, const std::vector<Variant>& args) override {
        std::vector<MvVariant> abiArgs;
        abiArgs.reserve(args.size());
        for (const Variant& a : args)
            abiArgs.push_back(a.toAbi());
        MvVariant result{};
        result.type = MV_VT_EMPTY;
        // The module's waits end by this thread's handler deadline too.
        const auto within =
            std::chrono::duration_cast<std::chrono::nanoseconds>(os::HandlerDeadline::remaining());
        const std::int32_t rc = object_->vtbl->invoke(
            object_, dispid, abiArgs.data(), static_cast<std::uint32_t>(abiArgs.size()), &result,
            static_cast<std::int64_t>(within.count()));
        // Whatever happens next, the object gets its result back.
        struct Clear {
            MvDispatch* object;
            MvVariant* result;
            ~Clear() {
                if (result->type != MV_VT_EMPTY)
                    object->vtbl->clear_result(object, result);
            }
        } clear{object_, &result};
        if (rc != MV_S_OK)
            raiseForCode(rc);
        return Variant::fromAbi(result);
    }

private:
    std::shared_ptr<ModuleHandle> module_;
    MvDispatch* object_;
};

} // namespace

void raiseForCode(std::int32_t code) {
    switch (code) {
    case MV_E_MEMBERNOTFOUND:
        raise(err::ObjectDoesntSupport, describe(err::ObjectDoesntSupport));
    case MV_E_BADPARAMCOUNT:
        raise(err::WrongNumberOfArguments, describe(err::WrongNumberOfArguments));
    case MV_E_TYPEMISMATCH:
        raise(err::TypeMismatch, describe(err::TypeMismatch));
    default:
        raise(err::AutomationError,
              describe(err::AutomationError) + QStringLiteral(" (") + hexCode(code) + u')');
    }
}

std::unique_ptr<Dispatch> createObject(const QString& progId) {
    const auto record = findClassByProgId(progId.toStdString());
    if (!record)
        cantCreate(QStringLiteral("no class is registered as \"%1\"").arg(progId));

    auto module = loadModule(record->modulePath);
    void* raw = module->get();

    dlerror();
    auto entry = reinterpret_cast<MvModuleEntry>(dlsym(raw, MV_MODULE_ENTRY_NAME));
    if (!entry)
        cantCreate(QStringLiteral("%1 has no entry %2")
                       .arg(QString::fromStdString(record->modulePath),
                            QLatin1String(MV_MODULE_ENTRY_NAME)));
    const MvModule* mod = entry(MV_ABI_VERSION);
    if (!mod || mod->abi_version != MV_ABI_VERSION || !mod->create_instance)
        cantCreate(QStringLiteral("%1 does not speak interface version %2")
                       .arg(QString::fromStdString(record->modulePath))
                       .arg(MV_ABI_VERSION));

    MvDispatch* object = nullptr;
    const std::int32_t rc = mod->create_instance(record->clsid.c_str(), &object);
    if (rc != MV_S_OK || !object || !object->vtbl || !object->vtbl->release ||
        !object->vtbl->invoke || !object->vtbl->clear_result) {
        if (rc == MV_S_OK && object && object->vtbl && object->vtbl->release)
            object->vtbl->release(object);
        cantCreate(QStringLiteral("%1 could not create %2 (%3)")
                       .arg(QString::fromStdString(record->modulePath),
                            QString::fromStdString(record->clsid), hexCode(rc)));
    }
    return std::make_unique<ModuleObject>(std::move(module), object);
}

} // namespace platform::com
