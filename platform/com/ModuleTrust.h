#pragma once

#include <string>

// Before a control module is loaded, its code would run with the user's
// rights: its constructors run at load, before any entry is called. So a
// module is loaded only from a file that no one but root and the user could
// have put or changed there, and only once it is known to be a module:
//   - the path is absolute;
//   - it names a regular file, owned by root or the user, that neither its
//     group nor others may write;
//   - every folder from the root down to it is owned by root or the user;
//     one that its group or others may write is safe only with the sticky
//     bit, where no one may replace an entry they do not own, and the entry
//     below it then belongs to root or the user (a folder of the user's own
//     under /tmp);
//   - the file is an ELF shared object for this machine that exports the
//     module entry point in its dynamic symbol table.
// The path is walked from "/" one component at a time, each opened with
// O_PATH | O_NOFOLLOW: nothing is opened for reading on the way, so a FIFO or
// a device cannot block or answer, and each component is checked on the very
// inode that was opened. A symbolic link on the way is followed, but only as
// more components of the same walk: the link itself must belong to root or
// the user, its target is checked like the rest, and so no link leads out of
// what was checked. After the walk the module is loaded through
// /proc/self/fd, from the inode that was checked, never again by its name.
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
    ~CheckedModule();
    CheckedModule(const CheckedModule&) = delete;
    CheckedModule& operator=(const CheckedModule&) = delete;

    Fault fault() const { return fault_; }
    // Why the module is refused, naming the path or the component at fault,
    // e.g. "/tmp/x/mp3play.ocx is writable by others". Empty when it passed.
    const std::string& reason() const { return reason_; }

    // dlopen's handle for the checked module, or nullptr with dlerror's text
    // in *error. The module's own dladdr names it "/proc/self/fd/N" and that
    // name resolves to the module's real path only while this object lives:
    // keep it as long as the module stays loaded.
    void* load(int flags, std::string* error) const;

    // The checked file's identity, to tell one module from another.
    unsigned long long device() const { return device_; }
    unsigned long long inode() const { return inode_; }

private:
    void refuse(Fault fault, std::string reason);
    void walk(const std::string& path);
    void inspect(const std::string& path);

    int fd_ = -1;
    Fault fault_ = Fault::None;
    std::string reason_;
    unsigned long long device_ = 0;
    unsigned long long inode_ = 0;
};

} // namespace platform::com
