#include "launcher/MessageDisplay.h"

#include "launcher/MessageModule.h"
#include "platform/errors/Trap.h"
#include "platform/trust/TrustedFile.h"

#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <system_error>

namespace launcher {

void openMessageDisplay(int& argc, char** argv) {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return;
    // Beside the launcher, where it finds the programs it starts, and taken
    // only as they are: from a file that passes the trust walk, loaded
    // through the inode that was checked. A refused module is one that is
    // not there: the message reaches stderr alone.
    const platform::trust::TrustedFile module((self.parent_path() / MessageModuleFile).string());
    if (!module.trusted()) {
        std::fprintf(stderr, "start: %s\n", module.reason().c_str());
        return;
    }
    void* handle = dlopen(module.procPath().c_str(), RTLD_NOW | RTLD_LOCAL);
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
