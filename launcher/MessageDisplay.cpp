#include "launcher/MessageDisplay.h"

#include "launcher/MessageModule.h"
#include "platform/errors/Error.h"

#include <QByteArray>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <system_error>

namespace launcher {

void showUncaughtError(int& argc, char** argv, const platform::Error& error) {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const auto module = self.parent_path() / MessageModuleFile;
    if (!ec) {
        if (void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            if (auto show =
                    reinterpret_cast<ShowUncaughtError>(dlsym(handle, ShowUncaughtErrorName)))
                show(&argc, argv, error.number(),
                     reinterpret_cast<const char16_t*>(error.description().utf16()));
        }
    }
    std::fprintf(stderr, "start: Run-time error '%d': %s\n", error.number(),
                 error.description().toLocal8Bit().constData());
    std::fflush(stderr);
    std::_Exit(1);
}

} // namespace launcher
