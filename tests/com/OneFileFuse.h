/*
 * The constructor opens the device, mounts it and starts one thread, which loops reading a
 * request, switching on its opcode and writing one reply until the device reports an error or the
 * kernel sends a destroy. The kernel and that thread share the descriptor, while the name and
 * content are set before the thread starts and do not change afterwards, so no lock is needed. The
 * destructor unmounts and closes first and joins last, since the thread would otherwise still be
 * waiting for requests.
 */
#pragma once

// A FUSE file system of one folder holding one file, served by a thread of the
// test straight over /dev/fuse (root mounts it with mount(2), so it may name
// any user as the one who mounted it). Like any FUSE file system it says
// itself who owns its files: this one says the test's user does, and serves
// the bytes it was given. Header-only.

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fuse.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace morvek::fuse {

class OneFileFuse {
public:
    // Mounts on `folder` as if `mountedBy` had mounted it; see mounted().
    OneFileFuse(const QString& folder, uid_t mountedBy, const QString& fileName, QByteArray content)
        : folder_(folder.toStdString()), name_(fileName.toStdString()),
          content_(std::move(content)) {
        fd_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fd_ < 0)
            return;
        // The kernel takes the descriptor and the mounting user from this text. rootmode is octal,
        // 40000 being a directory. allow_other admits users besides mountedBy, and
        // default_permissions makes the kernel check access against the owner and mode that
        // attributes() reports.
        const std::string options =
            "fd=" + std::to_string(fd_) +
            ",rootmode=40000,allow_other,default_permissions,user_id=" + std::to_string(mountedBy) +
            ",group_id=0";
        if (::mount("morvektest", folder_.c_str(), "fuse.morvektest", MS_NOSUID | MS_NODEV,
                    options.c_str()) != 0)
            return;
        mounted_ = true;
        // Started last, when the members it reads are set. The mount call does not wait for the
        // init request to be answered, so serving can begin after it.
        server_ = std::thread([this] { serve(); });
    }
    ~OneFileFuse() {
        if (mounted_)
            ::umount2(folder_.c_str(), MNT_DETACH);
        if (fd_ >= 0)
            ::close(fd_); // ends the server's read
        if (server_.joinable())
            server_.join();
    }
    // The thread holds this object's address, and the descriptor and mount have one owner, so it
    // can be neither copied nor moved.
    OneFileFuse(const OneFileFuse&) = delete;
    OneFileFuse& operator=(const OneFileFuse&) = delete;

    bool mounted() const { return mounted_; }

private:
    // The root has node 1, FUSE_ROOT_ID, so 2 is free for the file.
    static constexpr std::uint64_t FileNode = 2;

    void attributes(std::uint64_t node, fuse_attr& attr) const {
        std::memset(&attr, 0, sizeof attr);
        attr.ino = node;
        attr.uid = ::geteuid();
        attr.gid = ::getegid();
        attr.nlink = 1;
        attr.blksize = 4096;
        if (node == FUSE_ROOT_ID) {
            attr.mode = S_IFDIR | 0755;
            attr.nlink = 2;
        } else {
            attr.mode = S_IFREG | 0755;
            attr.size = static_cast<std::uint64_t>(content_.size());
            // Counted in units of 512 bytes, rounded up: 513 bytes give 1024 / 512 = 2 blocks, and
            // an empty file gives 0.
            attr.blocks = (attr.size + 511) / 512;
        }
    }

    // Callers pass a positive errno, or 0 for success, and the header carries it negated. The
    // length in the header covers header and data, and both go out in a single write, because the
    // kernel takes each write as one whole reply.
    void reply(std::uint64_t unique, int error, const void* data = nullptr, std::size_t size = 0) {
        std::vector<char> out(sizeof(fuse_out_header) + size);
        fuse_out_header header{static_cast<std::uint32_t>(out.size()), -error, unique};
        std::memcpy(out.data(), &header, sizeof header);
        if (size)
            std::memcpy(out.data() + sizeof header, data, size);
        [[maybe_unused]] const ssize_t written = ::write(fd_, out.data(), out.size());
    }

    void serve() {
        // The kernel refuses a read whose buffer could not hold its largest request, so this
        // leaves ample room above the 64 KiB max_write agreed in FUSE_INIT.
        std::vector<char> buffer(FUSE_MIN_READ_BUFFER + (1 << 20));
        for (;;) {
            const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
            // EINTR is a signal, and ENOENT a request withdrawn before it was read. Neither ends
            // the mount.
            if (n < 0 && (errno == EINTR || errno == ENOENT))
                continue;
            if (n < static_cast<ssize_t>(sizeof(fuse_in_header)))
                return; // unmounted
            fuse_in_header in;
            std::memcpy(&in, buffer.data(), sizeof in);
            const char* body = buffer.data() + sizeof in;
            switch (in.opcode) {
            case FUSE_INIT: {
                fuse_init_in init;
                std::memcpy(&init, body, sizeof init);
                fuse_init_out out{};
                out.major = FUSE_KERNEL_VERSION;
                // Both sides must speak the older of the two minor versions.
                out.minor = std::min<std::uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
                out.max_readahead = init.max_readahead;
                out.max_write = 1 << 16;
                reply(in.unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_LOOKUP: {
                // The body is the name looked up, ending in a zero byte. The zeroed entry below
                // also sets its cache times to 0, so the kernel asks again instead of keeping old
                // attributes.
                if (in.nodeid != FUSE_ROOT_ID || name_ != body) {
                    reply(in.unique, ENOENT);
                    break;
                }
                fuse_entry_out out{};
                out.nodeid = FileNode;
                attributes(FileNode, out.attr);
                reply(in.unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_GETATTR: {
                fuse_attr_out out{};
                attributes(in.nodeid, out.attr);
                reply(in.unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_OPEN: {
                fuse_open_out out{};
                reply(in.unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_READ: {
                fuse_read_in read;
                std::memcpy(&read, body, sizeof read);
                const auto size = static_cast<std::uint64_t>(content_.size());
                // Both ends are clamped to the content. With 10 bytes, a read of 4096 at offset 8
                // returns 2 bytes, and one at offset 20 starts at 10 and returns none, which the
                // reader sees as end of file.
                const std::uint64_t from = std::min<std::uint64_t>(read.offset, size);
                const std::uint64_t count = std::min<std::uint64_t>(read.size, size - from);
                reply(in.unique, 0, content_.constData() + from, count);
                break;
            }
            case FUSE_STATFS: { // overlayfs asks, to take it as a layer
                fuse_statfs_out out{};
                out.st.bsize = out.st.frsize = 4096;
                out.st.namelen = 255;
                reply(in.unique, 0, &out, sizeof out);
                break;
            }
            case FUSE_FLUSH:
            case FUSE_RELEASE:
                reply(in.unique, 0);
                break;
            case FUSE_FORGET:
            case FUSE_BATCH_FORGET:
            case FUSE_INTERRUPT:
                break; // no answer is wanted
            case FUSE_DESTROY:
                reply(in.unique, 0);
                return;
            default:
                reply(in.unique, ENOSYS);
            }
        }
    }

    std::string folder_;
    std::string name_;
    QByteArray content_;
    int fd_ = -1;
    bool mounted_ = false;
    std::thread server_;
};

} // namespace morvek::fuse
