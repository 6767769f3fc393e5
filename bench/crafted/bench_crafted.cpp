// Opens each crafted file (tests/support/CraftedFiles.h) the way the
// start-up handler does, each time in a fresh probe process, and prints the
// time the calls held the caller's thread and the probe's peak memory
// against a plain 3 s track's.
//
//   build/bench/bench_crafted [rounds]
//
// Targets: OpenFile, Play and the four tag reads under 30 ms together;
// peak memory within 32 MB of the plain track's.

#include "tests/support/CraftedFiles.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

namespace {

// One probe's answer; the other fields mean something only when ok is true.
struct Run {
    int status = 0;
    double ms = 0;
    qint64 peakKiB = 0;
    double length = 0;
    bool ok = false;
};

// Runs the probe program, whose path the build supplies as OPEN_PROBE, on one file. A timeout
// after 120 s, a non-zero exit code or fewer than eight tab-separated fields all come back with ok
// false. Fields 3 to 6 are not used here.
Run probe(const QString& file) {
    QProcess process;
    process.start(QStringLiteral(OPEN_PROBE), {file});
    Run run;
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        return run;
    const QList<QByteArray> fields = process.readAllStandardOutput().trimmed().split('\t');
    if (fields.size() < 8)
        return run;
    run.status = fields[0].toInt();
    run.ms = fields[1].toDouble();
    run.peakKiB = fields[2].toLongLong();
    run.length = fields[7].toDouble();
    run.ok = true;
    return run;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // At least one round, even for 0 or text that is no number, so the median below has an element
    // to pick.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    QTemporaryDir dir;
    QString error;
    const QString track = morvek::fixtures::makeMp3(dir.path(), QStringLiteral("track.mp3"),
                                                    crafted::trackOptions(), {}, &error);
    if (track.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const auto cases = crafted::cases(control_tests::readBytes(track));
    std::printf("%d rounds each, medians; each in a fresh process\n\n", rounds);
    std::printf("| %-36s | %6s | %9s | %9s | %10s | %-6s | %12s |\n", "file", "status", "calls ms",
                "peak MB", "+MB plain", "target", "length s");
    std::printf("|%s|%s|%s|%s|%s|%s|%s|\n", QByteArray(38, '-').constData(),
                QByteArray(8, '-').constData(), QByteArray(11, '-').constData(),
                QByteArray(11, '-').constData(), QByteArray(12, '-').constData(),
                QByteArray(8, '-').constData(), QByteArray(14, '-').constData());
    double plainMB = 0;
    int failures = 0;
    for (const auto& c : cases) {
        // Each case reuses this name; the file is removed once its rounds are done.
        const QString file = dir.filePath(QStringLiteral("crafted.mp3"));
        if (!crafted::writeSparse(file, c)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(c.name));
            return 1;
        }
        std::vector<double> ms;
        std::vector<qint64> peak;
        int status = 0;
        double length = 0;
        for (int i = 0; i < rounds; ++i) {
            const Run run = probe(file);
            if (!run.ok) {
                std::fprintf(stderr, "probe failed on %s\n", qPrintable(c.name));
                return 1;
            }
            ms.push_back(run.ms);
            peak.push_back(run.peakKiB);
            // Status and length are those of the last round; only time and memory are medians.
            status = run.status;
            length = run.length;
        }
        std::sort(ms.begin(), ms.end());
        std::sort(peak.begin(), peak.end());
        // The middle element of the sorted list: index 2 of five rounds, and the upper of the two
        // middle ones for an even count.
        const double medianMs = ms[ms.size() / 2];
        const double peakMB = static_cast<double>(peak[peak.size() / 2]) / 1024.0;
        // The first case is the baseline for the rest, so the plain track has to lead the list.
        // Its own row shows +0.0.
        if (&c == &cases.front())
            plainMB = peakMB;
        // Both limits must hold: 25 ms with 50 MB against a plain 20 MB is met, while 25 ms with
        // 55 MB is missed.
        const bool met = medianMs < 30.0 && peakMB - plainMB < 32.0;
        failures += met ? 0 : 1;
        std::printf("| %-36s | %6d | %9.2f | %9.1f | %+10.1f | %-6s | %12.1f |\n",
                    qPrintable(c.name), status, medianMs, peakMB, peakMB - plainMB,
                    met ? "met" : "MISSED", length);
        QFile::remove(file);
    }
    // 3 means that a target was missed, apart from the 1 used when a file or probe failed.
    return failures == 0 ? 0 : 3;
}
