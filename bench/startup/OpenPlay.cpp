/*
 * Times opening and playing a file, for the given track and for awkward files built beside it.
 * openPlayTable first creates the files, then runs openPlayMs on each for the asked number of
 * rounds and prints the worst time. Each measurement has a process of its own, so nothing the
 * driver keeps in memory carries over to the next. The driver's only result is the text it writes
 * to its standard output, which comes back through a pipe.
 */
#include "OpenPlay.h"

#include "Clock.h"
#include "Format.h"

#include <QByteArray>
#include <QFile>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace morvek::bench {

namespace {

// Runs the control's driver on one file and reads back how long OpenFile and
// Play took on its thread; NAN when it gave no figure in 20 s.
double openPlayMs(const std::string& driver, const std::string& module, const std::string& file) {
    // The child writes into out[1] and this process reads from out[0]. The parent closes its own
    // copy of the writing end after the fork; while it held one, the read below would never see
    // the end of the output.
    int out[2];
    if (::pipe(out) != 0)
        return NAN;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 2);
        ::execl(driver.c_str(), driver.c_str(), module.c_str(), file.c_str(), "open", nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buf[256];
    pollfd fd{out[0], POLLIN, 0};
    const double deadline = now() + 20;
    // The 100 ms poll is what lets the deadline be checked while the driver is silent; a poll that
    // times out leaves revents at 0 and goes round again.
    while (now() < deadline && ::poll(&fd, 1, 100) >= 0) {
        if (!(fd.revents & (POLLIN | POLLHUP)))
            continue;
        // Zero means the driver has closed its output, usually by ending, so the text is complete.
        const ssize_t got = ::read(out[0], buf, sizeof buf);
        if (got <= 0)
            break;
        text.append(buf, std::size_t(got));
    }
    ::close(out[0]);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    double open = NAN, play = NAN;
    // The figures must open the output, and both must be there: "open_ms 4.5 play_ms 12" gives
    // 16.5.
    if (std::sscanf(text.c_str(), "open_ms %lf play_ms %lf", &open, &play) != 2)
        return NAN;
    return open + play;
}

// Files that claim more than they hold, made sparse so they cost no disk.
bool writeSparse(const QString& path, const QByteArray& head, qint64 size, const QByteArray& tail) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(head) != head.size())
        return false;
    // Growing the file leaves a hole between head and tail that reads as zeros; `size` is the
    // length of the whole file, tail included.
    if (!f.resize(size - tail.size()) || !f.seek(size - tail.size()))
        return false;
    return f.write(tail) == tail.size();
}

} // namespace

void openPlayTable(const std::string& driver, const std::string& module, const QString& track,
                   const QString& folder, int rounds) {
    struct Case {
        const char* name;
        QString path;
    };
    std::vector<Case> cases{{"the 60 s track", track}};
    const QByteArray music = [&] {
        QFile f(track);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const QString big = folder + QStringLiteral("/big.mp3");
    {
        QFile f(big);
        // Whole copies are appended until the size is reached, so the file may end up to one copy
        // over. A write that adds nothing ends the loop, as when the track could not be read and
        // `music` is empty.
        if (f.open(QIODevice::WriteOnly))
            while (f.size() < 200LL * 1024 * 1024 && f.write(music) > 0) {
            }
        cases.push_back({"200 MB of that stream", big});
    }
    const QString noise = folder + QStringLiteral("/noise.mp3");
    {
        QFile f(noise);
        QByteArray block(1 << 20, Qt::Uninitialized);
        // A fixed seed, so that the C library gives the same bytes on each run and the figures can
        // be compared.
        std::srand(1);
        for (char& c : block)
            c = char(std::rand());
        if (f.open(QIODevice::WriteOnly))
            for (int i = 0; i < 64; ++i)
                f.write(block);
        cases.push_back({"64 MB of random bytes", noise});
    }
    // An ID3v2 header that claims 256 MiB (its size has 7 bits a byte).
    const QString id3 = folder + QStringLiteral("/id3-claims-256MiB.mp3");
    if (writeSparse(id3, QByteArray("ID3\x03\x00\x00\x01\x00\x00\x00", 10), 257LL << 20,
                    music.left(4096)))
        cases.push_back({"ID3v2 claiming 256 MiB (sparse)", id3});
    // An APEv2 footer that claims 1 GiB.
    QByteArray ape("APETAGEX", 8);
    // Least significant byte first, as the tag format wants: 2000 is stored as D0 07 00 00.
    auto le32 = [&ape](quint32 v) {
        for (int i = 0; i < 4; ++i)
            ape.append(char((v >> (8 * i)) & 0xff));
    };
    le32(2000);
    le32(1u << 30);
    le32(1);
    le32(0);
    ape.append(QByteArray(8, '\0'));
    const QString apeFile = folder + QStringLiteral("/ape-claims-1GiB.mp3");
    // The file is 2 MiB longer than the claimed tag, so the claim fits inside it and begins past
    // the 1 MiB of music at the front.
    if (writeSparse(apeFile, music.left(1 << 20), (1LL << 30) + (2 << 20), ape))
        cases.push_back({"APEv2 claiming 1 GiB (sparse)", apeFile});
    const QString empty = folder + QStringLiteral("/empty.mp3");
    QFile(empty).open(QIODevice::WriteOnly);
    cases.push_back({"an empty file", empty});

    std::printf("\nOpenFile + Play on the caller's thread (worst of %d; target < 30 ms)\n", rounds);
    for (const Case& c : cases) {
        double worst = 0;
        for (int i = 0; i < rounds; ++i) {
            const double ms = openPlayMs(driver, module, QFile::encodeName(c.path).toStdString());
            // One failed round makes the whole row NAN. The test is needed because std::max(0,
            // NAN) returns 0 and would hide the failure.
            worst = std::isnan(ms) || std::isnan(worst) ? NAN : std::max(worst, ms);
        }
        // ms() takes seconds. The comparison is negated so that NAN, which is not below 30, comes
        // out as MISSED.
        std::printf("  %-34s %12s  %s\n", c.name, ms(worst / 1000).c_str(),
                    !(worst < 30) ? "MISSED" : "met");
        // The track belongs to the caller; the other files were made here and go once their row is
        // printed.
        if (c.path != track)
            QFile::remove(c.path);
    }
    std::fflush(stdout);
}

} // namespace morvek::bench
