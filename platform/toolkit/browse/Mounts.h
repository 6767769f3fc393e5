#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <map>
#include <sys/types.h>
#include <vector>

namespace platform {

// A file system the user can browse: its mount point, which the directory
// list takes as a path, and the volume's label where it has one.
struct Volume {
    QString mountPoint;
    QString label;
};

using VolumeSource = std::function<std::vector<Volume>()>;

namespace browse {

// One mount, names still as bytes.
struct MountRecord {
    dev_t device = 0;
    QByteArray root;
    QByteArray mountPoint;
    QByteArray fsType;
    QByteArray source;
    bool pseudo = false; // a kernel or runtime file system, by libmount's list
};

// The mounts of a table in the kernel's mountinfo form, in its order; by
// default this process's own. Lines that cannot be read are left out.
std::vector<MountRecord> readMountTable(const QByteArray& file = {});

// Whether a mount holds files a user would browse, judged from the record
// alone: kernel and runtime file systems are not drives.
bool holdsUserFiles(const MountRecord& mount);

// The volumes among the mounts: "/" first, always, then the others in
// mount-point order. A mount point mounted over keeps only its top mount.
std::vector<Volume> volumesFrom(const std::vector<MountRecord>& mounts,
                                const std::map<dev_t, QString>& labels);

// Labels by device from a folder of links named by label, as udev keeps
// them in /dev/disk/by-label (names escape bytes as \xHH).
std::map<dev_t, QString> labelsIn(const QByteArray& folder);
QByteArray unescapeUdevName(const QByteArray& name);

// The volumes of this system now; the last ones read when the file systems
// do not answer within os::StorageWait.
std::vector<Volume> systemVolumes();

// The index of the volume whose mount point holds the absolute path, the
// deepest one if several do; -1 if none does.
int volumeHolding(const std::vector<Volume>& volumes, const QString& path);

} // namespace browse
} // namespace platform
