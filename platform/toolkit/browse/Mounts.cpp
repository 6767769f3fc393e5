#include "Mounts.h"

#include "Listing.h"
#include "platform/text/QtPath.h"

#include <QCollator>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform::browse {
namespace {

// mountinfo writes blanks, tabs, newlines and backslashes in names as \ooo.
QByteArray unescapeOctal(const QByteArray& field) {
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c == '\\' && i + 3 < field.size()) {
            const char a = field[i + 1], b = field[i + 2], d = field[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && d >= '0' && d <= '7') {
                out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (d - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(c);
    }
    return out;
}

bool startsWithFolder(const QByteArray& path, const QByteArray& folder) {
    return path == folder || path.startsWith(folder + '/');
}

QByteArray readAll(const char* file) {
    QByteArray out;
    const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, n);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fd);
    return out;
}

} // namespace

std::vector<MountRecord> parseMountInfo(const QByteArray& text) {
    std::vector<MountRecord> mounts;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        // id parent major:minor root mount-point options [optional...] - type source super
        const qsizetype dash = f.indexOf(QByteArrayLiteral("-"), 6);
        if (f.size() < 7 || dash < 0 || dash + 2 >= f.size())
            continue;
        const QList<QByteArray> dev = f[2].split(':');
        if (dev.size() != 2)
            continue;
        MountRecord m;
        m.device = makedev(dev[0].toUInt(), dev[1].toUInt());
        m.root = unescapeOctal(f[3]);
        m.mountPoint = unescapeOctal(f[4]);
        m.fsType = f[dash + 1];
        m.source = unescapeOctal(f[dash + 2]);
        mounts.push_back(std::move(m));
    }
    return mounts;
}

bool holdsUserFiles(const MountRecord& mount) {
    static const QSet<QByteArray> kernelTypes = {
        "proc",        "sysfs",      "cgroup",        "cgroup2",  "devpts",    "devtmpfs",
        "tmpfs",       "ramfs",      "securityfs",    "debugfs",  "tracefs",   "pstore",
        "bpf",         "mqueue",     "hugetlbfs",     "configfs", "fusectl",   "autofs",
        "binfmt_misc", "efivarfs",   "rpc_pipefs",    "nsfs",     "selinuxfs", "nfsd",
        "devfs",       "usbfs",      "binder",        "rootfs",   "none",      "fuse.gvfsd-fuse",
        "fuse.portal", "fuse.lxcfs", "fuse.snapfuse", "fuse.doc", "zram",      "cpuset",
    };
    if (kernelTypes.contains(mount.fsType))
        return false;
    const QByteArray& at = mount.mountPoint;
    if (!at.startsWith('/'))
        return false;
    if (at == "/")
        return true;
    if (startsWithFolder(at, "/run/media"))
        return true;
    for (const char* system : {"/proc", "/sys", "/dev", "/run", "/snap"}) {
        if (startsWithFolder(at, system))
            return false;
    }
    // A bind mount of a single file (containers do this for /etc/hosts) is not a drive.
    if (mount.root != "/") {
        struct stat st {};
        if (::lstat(at.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
    }
    return true;
}

std::vector<Volume> volumesFrom(const std::vector<MountRecord>& mounts,
                                const std::map<dev_t, QString>& labels) {
    // Later lines are mounted over earlier ones at the same place.
    std::map<QByteArray, const MountRecord*> top;
    for (const MountRecord& m : mounts)
        top[m.mountPoint] = &m;

    auto labelOf = [&labels](const MountRecord& m) -> QString {
        if (auto it = labels.find(m.device); it != labels.end())
            return it->second;
        // Some file systems (btrfs) show an anonymous device: go by the source.
        struct stat st {};
        if (m.source.startsWith("/dev/") && ::stat(m.source.constData(), &st) == 0 &&
            S_ISBLK(st.st_mode)) {
            if (auto it = labels.find(st.st_rdev); it != labels.end())
                return it->second;
        }
        return {};
    };

    std::vector<Volume> volumes{{QStringLiteral("/"), {}}};
    if (auto it = top.find("/"); it != top.end())
        volumes.front().label = labelOf(*it->second);
    std::vector<Volume> others;
    for (const auto& [at, m] : top) {
        if (at == "/" || !holdsUserFiles(*m))
            continue;
        others.push_back({text::pathToText(at), labelOf(*m)});
    }
    std::sort(others.begin(), others.end(), [collator = fileManagerCollator()](auto& a, auto& b) {
        return collator.compare(a.mountPoint, b.mountPoint) < 0;
    });
    volumes.insert(volumes.end(), others.begin(), others.end());
    return volumes;
}

QByteArray unescapeUdevName(const QByteArray& name) {
    QByteArray out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
            bool ok = false;
            const int value = name.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                out.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.push_back(name[i]);
    }
    return out;
}

std::map<dev_t, QString> labelsIn(const QByteArray& folder) {
    std::map<dev_t, QString> labels;
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return labels;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return labels;
    }
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, 0) == 0 && S_ISBLK(st.st_mode))
            labels.emplace(st.st_rdev, text::pathToText(unescapeUdevName(e->d_name)));
    }
    ::closedir(dir);
    return labels;
}

std::vector<Volume> systemVolumes() {
    return volumesFrom(parseMountInfo(readAll("/proc/self/mountinfo")),
                       labelsIn("/dev/disk/by-label"));
}

int volumeHolding(const std::vector<Volume>& volumes, const QString& path) {
    int best = -1;
    qsizetype bestLength = -1;
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        const QString& at = volumes[i].mountPoint;
        const bool holds = at == QLatin1String("/")
                               ? path.startsWith(QLatin1Char('/'))
                               : (path == at || path.startsWith(at + QLatin1Char('/')));
        if (holds && at.size() > bestLength) {
            best = static_cast<int>(i);
            bestLength = at.size();
        }
    }
    return best;
}

} // namespace platform::browse
