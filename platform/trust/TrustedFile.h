#pragma once

#include <string>

// Code in a file runs with the user's rights once the file is started or
// loaded. So a program is started, and a module loaded, only from a file that
// no one but root and the user could have put or changed there:
//   - the path is absolute;
//   - it names a regular file, owned by root or the user, that others may not
//     write, nor its group unless that is the user's private group
//     (platform/trust/PrivateGroup.h), nor any other user or group that its
//     access ACL names (where the mode's group bits are only the ACL's mask);
//   - every folder from the root down to it is owned by root or the user;
//     one that others (or a group with others in it, or anyone its ACL
//     names) may write is safe only with the sticky bit, where no one may
//     replace an entry they do not own, and the entry below it then belongs
//     to root or the user (a folder of the user's own under /tmp);
//   - nothing on the way lies on a file system that another user mounted
//     (platform/trust/ForeignMounts.h), whose owners and modes are its word:
//     told from the mount that each opened component is on, looked up in the
//     mount table after it was opened.
// The path is walked from "/" one component at a time, each opened with
// O_PATH | O_NOFOLLOW: nothing is opened for reading on the way, so a FIFO or
// a device cannot block or answer, and each component is checked on the very
// inode that was opened. A symbolic link on the way is followed, but only as
// more components of the same walk: the link itself must belong to root or
// the user, its target is checked like the rest, and so no link leads out of
// what was checked. Once checked, no one else can change what the path
// names; the file is still best used through its descriptor (procPath()).
namespace platform::trust {

class TrustedFile {
public:
    // Walks and checks the path; see trusted() and reason().
    explicit TrustedFile(const std::string& path);
    ~TrustedFile();
    TrustedFile(const TrustedFile&) = delete;
    TrustedFile& operator=(const TrustedFile&) = delete;

    bool trusted() const { return fd_ >= 0; }
    // Why the file is refused, naming the path or the component at fault,
    // e.g. "/tmp/x/mp3play.ocx is writable by others". Empty when trusted.
    const std::string& reason() const { return reason_; }

    // The O_PATH descriptor of the checked inode, or -1; and a name for it,
    // "/proc/self/fd/N", that opens or loads that inode and no other.
    int fd() const { return fd_; }
    std::string procPath() const;

    // A name that starts the checked file as a program: its own name in the
    // checked folder that holds it, "/proc/self/fd/M/NAME". Through the held
    // folder, no mount that came over a folder of the path since the walk can
    // answer for it, while the program keeps its name (in ps, and as a
    // script's $0, which procPath() would make "/proc/self/fd/N"). The
    // folder's descriptor, folderFd(), must be open in the child when it
    // starts, and after that for a script, whose interpreter opens the name.
    std::string startPath() const;
    int folderFd() const { return folderFd_; }

    // The checked file's identity, to tell one file from another.
    unsigned long long device() const { return device_; }
    unsigned long long inode() const { return inode_; }

    // Refuses a file that passed the walk, for a reason of the caller's.
    void refuse(std::string reason);

private:
    void walk(const std::string& path);

    int fd_ = -1;
    int folderFd_ = -1;
    std::string name_;
    std::string reason_;
    unsigned long long device_ = 0;
    unsigned long long inode_ = 0;
};

} // namespace platform::trust
