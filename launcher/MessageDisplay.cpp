#include "launcher/MessageDisplay.h"

#include "launcher/MessageModule.h"
#include "platform/errors/Trap.h"

#include <dlfcn.h>
#include <filesystem>
#include <system_error>

namespace launcher {

void openMessageDisplay(int& argc, char** argv) {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return;
    // Beside the launcher, where it finds the programs it starts: loading the
    // module from there trusts that folder no more than running them does.
    const auto module = self.parent_path() / MessageModuleFile;
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    const auto show =
        handle ? reinterpret_cast<ShowMessage>(dlsym(handle, ShowMessageName)) : nullptr;
    if (!show)
        return;
    platform::setErrorReporter([show, &argc, argv](const QString& title, const QString& text) {
        show(&argc, argv, reinterpret_cast<const char16_t*>(title.utf16()),
             reinterpret_cast<const char16_t*>(text.utf16()));
    });
}

} // namespace launcher
