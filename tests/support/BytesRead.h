#pragma once

// What the kernel counts as read by this process, from its I/O counters: a
// test's measure of how much of a file the engine's threads really read.

#include <QByteArray>
#include <QFile>
#include <QString>

// `task` empty: all the process's threads, those that ended too; else the
// thread `task` names. In bytes, or -1.
inline qint64 bytesRead(const QString& task = {}) {
    QFile io(task.isEmpty() ? QStringLiteral("/proc/self/io")
                            : QStringLiteral("/proc/self/task/%1/io").arg(task));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}
