#pragma once

#include <string>

// Before a control module is loaded, its code would run with the user's
// rights: its constructors run at load, before any entry is called. So a
// module is loaded only from a file that passes the walk of
// platform/trust/TrustedFile.h, and only once it is known to be a module: an
// ELF shared object for this machine that exports the module entry point in
// its dynamic symbol table. It is then loaded through /proc/self/fd, from the
// inode that was checked, never again by its name.
#include "platform/trust/TrustedFile.h"

namespace platform::com {

class CheckedModule {
public:
    enum class Fault {
        None,
        Untrusted,  // the path, a folder on it or the file may be someone else's
        NotAModule, // a file, but no shared object for this machine
        NoEntry,    // a shared object without the entry point
    };

    // Walks and checks the path; see fault() and reason().
    explicit CheckedModule(const std::string& path);
    CheckedModule(const CheckedModule&) = delete;
    CheckedModule& operator=(const CheckedModule&) = delete;

    Fault fault() const { return fault_; }
    // Why the module is refused, naming the path or the component at fault,
    // e.g. "/tmp/x/mp3play.ocx is writable by others". Empty when it passed.
    const std::string& reason() const { return file_.reason(); }

    // dlopen's handle for the checked module, or nullptr with dlerror's text
    // in *error. The module's own dladdr names it "/proc/self/fd/N" and that
    // name resolves to the module's real path only while this object lives:
    // keep it as long as the module stays loaded.
    void* load(int flags, std::string* error) const;

    // The checked file's identity, to tell one module from another.
    unsigned long long device() const { return file_.device(); }
    unsigned long long inode() const { return file_.inode(); }

private:
    void refuse(Fault fault, std::string reason);
    void inspect(const std::string& path);

    trust::TrustedFile file_;
    Fault fault_ = Fault::None;
};

} // namespace platform::com
