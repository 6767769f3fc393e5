#pragma once

#include "platform/text/QtPath.h"

#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

// A temporary tree built with the same byte-level calls the lists use, so
// any name, valid UTF-8 or not, can be made. Paths are relative to the root.
class Tree {
public:
    Tree() {
        // Open for everyone, so a test that drops root's rights can still walk in.
        ::chmod(bytes("").constData(), 0755);
    }

    // Qt cannot remove names that are not UTF-8; the bytes can.
    ~Tree() {
        ::nftw(
            bytes("").constData(),
            [](const char* p, const struct stat*, int type, FTW*) {
                return type == FTW_DP ? ::rmdir(p) : ::unlink(p), 0;
            },
            16, FTW_DEPTH | FTW_PHYS);
    }

    bool isValid() const { return dir_.isValid(); }
    QString root() const { return platform::text::pathToText(QFile::encodeName(dir_.path())); }
    QString path(const QString& relative) const {
        return relative.isEmpty() ? root() : root() + QLatin1Char('/') + relative;
    }
    QByteArray bytes(const QString& relative) const {
        return platform::text::textToPath(path(relative));
    }

    void dir(const QString& relative, mode_t mode = 0755) const {
        QVERIFY2(::mkdir(bytes(relative).constData(), mode) == 0, qPrintable(relative));
        ::chmod(bytes(relative).constData(), mode);
    }
    void file(const QString& relative, const QByteArray& content = {}) const {
        const int fd = ::open(bytes(relative).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY2(fd >= 0, qPrintable(relative));
        QCOMPARE(::write(fd, content.constData(), content.size()), ssize_t(content.size()));
        ::close(fd);
    }
    void link(const QByteArray& target, const QString& relative) const {
        QVERIFY2(::symlink(target.constData(), bytes(relative).constData()) == 0,
                 qPrintable(relative));
    }

private:
    QTemporaryDir dir_;
};

// The name of a directory entry made of raw bytes, as the lists give it back.
inline QString nameFromBytes(const QByteArray& bytes) {
    return platform::text::pathToText(bytes);
}

// Runs the body with the process's effective ids those of "nobody", so a
// permission bit holds even for a test run as root.
template <class Body> void asNobody(Body&& body) {
    const bool root = ::geteuid() == 0;
    if (root) {
        QVERIFY(::setegid(65534) == 0);
        QVERIFY(::seteuid(65534) == 0);
    }
    body();
    if (root) {
        QVERIFY(::seteuid(0) == 0);
        QVERIFY(::setegid(0) == 0);
    }
}

// Changes the current directory for one scope, as the lists read it when made.
class InDirectory {
public:
    explicit InDirectory(const QByteArray& path) : old_(::open(".", O_RDONLY | O_DIRECTORY)) {
        if (::chdir(path.constData()) != 0)
            qFatal("cannot enter %s", path.constData());
    }
    ~InDirectory() {
        if (::fchdir(old_) != 0)
            qWarning("cannot go back");
        ::close(old_);
    }

private:
    int old_;
};
