// Files whose headers claim huge tags, frames or frame counts, whose tags
// are dense with items or hold one huge value, or that hold a long run of
// junk, each opened as the start-up handler does in a probe process of its
// own: the calls stay short, the memory stays near a plain track's, and the
// real track's tags are still read right. The bounds here tell bounded from
// frozen on a loaded machine; bench/crafted has the targets.

#include "tests/support/CraftedFiles.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

namespace {

constexpr double CallsLimitMs = 300;
constexpr qint64 ExtraMemoryLimitKiB = 64 * 1024;

struct Probed {
    int status = 0;
    double ms = 0;
    qint64 peakKiB = 0;
    crafted::Texts texts;
    double length = 0;
};

bool probe(const QString& file, Probed* out, QString* error) {
    QProcess process;
    process.start(QStringLiteral(OPEN_PROBE), {file});
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        *error = QStringLiteral("the probe did not finish within 60 s");
        return false;
    }
    const QByteArray output = process.readAllStandardOutput();
    const QList<QByteArray> f = output.chopped(output.endsWith('\n') ? 1 : 0).split('\t');
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 || f.size() != 8) {
        *error = QStringLiteral("probe failed: ") +
                 QString::fromUtf8(process.readAllStandardError()) + QString::fromUtf8(output);
        return false;
    }
    *out = {f[0].toInt(),
            f[1].toDouble(),
            f[2].toLongLong(),
            {QString::fromUtf8(f[3]), QString::fromUtf8(f[4]), QString::fromUtf8(f[5]),
             QString::fromUtf8(f[6])},
            f[7].toDouble()};
    return true;
}

} // namespace

class CraftedFilesTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    std::vector<crafted::Case> cases_;
    qint64 plainPeakKiB_ = 0;

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QString error;
        const QString track = morvek::fixtures::makeMp3(dir_.path(), QStringLiteral("track.mp3"),
                                                        crafted::trackOptions(), {}, &error);
        QVERIFY2(!track.isEmpty(), qPrintable(error));
        cases_ = crafted::cases(control_tests::readBytes(track));
        QVERIFY(cases_.size() > 1);
        // The first case is the plain track: what any file may cost.
        Probed plain;
        QVERIFY2(probe(track, &plain, &error), qPrintable(error));
        QCOMPARE(plain.status, mp3play::status::Ok);
        plainPeakKiB_ = plain.peakKiB;
    }

    void boundedAndStillRead_data() {
        QTest::addColumn<int>("index");
        for (std::size_t i = 0; i < cases_.size(); ++i)
            QTest::newRow(qPrintable(cases_[i].name)) << static_cast<int>(i);
    }

    void boundedAndStillRead() {
        QFETCH(int, index);
        const crafted::Case& c = cases_[static_cast<std::size_t>(index)];
        const QString file = dir_.filePath(QStringLiteral("crafted.mp3"));
        QVERIFY(crafted::writeSparse(file, c));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &info), 0);
        QCOMPARE(static_cast<qint64>(info.st_size), c.size);

        Probed seen;
        QString error;
        QVERIFY2(probe(file, &seen, &error), qPrintable(error));
        qInfo("%s: status %d, %.1f ms, peak %lld KiB (plain %lld), length %.1f s",
              qPrintable(c.name), seen.status, seen.ms, seen.peakKiB, plainPeakKiB_, seen.length);
        QVERIFY2(seen.ms < CallsLimitMs,
                 qPrintable(QStringLiteral("the calls held the caller %1 ms").arg(seen.ms)));
        QVERIFY2(seen.peakKiB - plainPeakKiB_ < ExtraMemoryLimitKiB,
                 qPrintable(QStringLiteral("peak %1 KiB against %2 KiB for a plain track")
                                .arg(seen.peakKiB)
                                .arg(plainPeakKiB_)));
        if (c.status != crafted::AnyStatus)
            QCOMPARE(seen.status, c.status);
        if (seen.status == mp3play::status::Ok) {
            QCOMPARE(seen.texts.title, c.texts.title);
            QCOMPARE(seen.texts.artist, c.texts.artist);
            QCOMPARE(seen.texts.album, c.texts.album);
            QCOMPARE(seen.texts.extra, c.texts.extra);
            // Every real track here is 3 s long, whatever a header says.
            QVERIFY2(seen.length > 2.5 && seen.length < 4,
                     qPrintable(QString::number(seen.length)));
        } else {
            QCOMPARE(seen.texts, crafted::Texts{});
        }
        QFile::remove(file);
    }
};

QTEST_GUILESS_MAIN(CraftedFilesTest)
#include "CraftedFilesTest.moc"
