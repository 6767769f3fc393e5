#pragma once

// Files whose headers claim far more than any tag or track needs, built as
// sparse files (ftruncate, then a few writes) so that a claimed gigabyte
// takes no disk, and files whose tags hold more than any tagger writes:
// hundreds of thousands of items, or one value of megabytes. Each is a real
// lame track, tagged, with one header made to lie or one tag made dense.
// Shared by the hardening test and the benchmark in bench/crafted.

#include "mp3play/Mp3Play.h"
#include "tests/support/ControlFixtures.h"
#include "tests/support/TagBuilder.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace crafted {

// A file's status that is not one of mp3play::status: taking or refusing
// it are both fine, as long as it is quick.
constexpr int AnyStatus = 1;

struct Texts {
    QString title, artist, album, extra;
    bool operator==(const Texts&) const = default;
};

struct Piece {
    qint64 at;
    QByteArray bytes;
};

struct Case {
    QString name;
    qint64 size;
    std::vector<Piece> pieces;
    int status;  // mp3play::status, or AnyStatus
    Texts texts; // what the four reads give when the file is taken
};

inline bool writeSparse(const QString& path, const Case& c) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = ::ftruncate(fd, c.size) == 0;
    for (const Piece& piece : c.pieces)
        ok = ok && ::pwrite(fd, piece.bytes.constData(), piece.bytes.size(), piece.at) ==
                       piece.bytes.size();
    return ::close(fd) == 0 && ok;
}

inline const Texts& trackTexts() {
    static const Texts texts{QStringLiteral("Crafted title"), QStringLiteral("Crafted artist"),
                             QStringLiteral("Crafted album"), QStringLiteral("2001")};
    return texts;
}

// lame's options for the real track in every case: both tag kinds.
inline QStringList trackOptions() {
    const Texts& t = trackTexts();
    return {QStringLiteral("--add-id3v2"),
            QStringLiteral("--tt"),
            t.title,
            QStringLiteral("--ta"),
            t.artist,
            QStringLiteral("--tl"),
            t.album,
            QStringLiteral("--ty"),
            t.extra};
}

// The cases, from a track made with trackOptions(): ID3v2, audio with a
// LAME/Info header, ID3v1.
inline std::vector<Case> cases(const QByteArray& track) {
    using namespace tag_bytes;
    constexpr qint64 MiB = 1024 * 1024;
    // The most an APEv2 tag may be, footer included, and still be read.
    constexpr qsizetype MaxApeTag = 4 * MiB;
    const qsizetype tagEnd = id3v2Length(track);
    const QByteArray id3v2 = track.left(tagEnd);
    const QByteArray audio = track.mid(tagEnd, track.size() - tagEnd - 128);
    const QByteArray id3v1 = track.right(128);
    const Texts& real = trackTexts();
    const Texts own{QStringLiteral("V2 title"), QStringLiteral("V2 artist"),
                    QStringLiteral("V2 album"), QStringLiteral("2002")};
    const QByteArray ownFrames = v23Frame("TIT2", '\0' + own.title.toLatin1()) +
                                 v23Frame("TPE1", '\0' + own.artist.toLatin1()) +
                                 v23Frame("TALB", '\0' + own.album.toLatin1()) +
                                 v23Frame("TYER", '\0' + own.extra.toLatin1());

    std::vector<Case> out;
    out.push_back({QStringLiteral("plain tagged 3 s track"),
                   track.size(),
                   {{0, track}},
                   mp3play::status::Ok,
                   real});

    {
        // The footer claims a gigabyte, and the file is that long.
        const qint64 footerAt = id3v2.size() + audio.size() + 1024 * MiB;
        out.push_back(
            {QStringLiteral("APEv2 footer claims 1 GiB"),
             footerAt + 32 + 128,
             {{0, id3v2 + audio}, {footerAt, apeFooter(1024 * MiB, 1)}, {footerAt + 32, id3v1}},
             mp3play::status::Ok,
             real});
    }
    {
        const QByteArray ape = apeTag(apeItem("Title", "Ape title"), 0xffffffffu);
        const QByteArray all = id3v2 + audio + ape + id3v1;
        out.push_back({QStringLiteral("APEv2 claims 2^32-1 items"),
                       all.size(),
                       {{0, all}},
                       mp3play::status::Ok,
                       real});
    }
    {
        // As many items as the cap on a tag's size lets in, every key a
        // different one. The title and artist come first; the album after
        // them all, too late to be looked at, so it is the ID3v1 one.
        const qsizetype room = MaxApeTag - 32;
        QByteArray items = apeItem("Title", "Ape title") + apeItem("Artist", "Ape artist");
        const QByteArray late = apeItem("Album", "Late album");
        const QByteArray digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
        quint32 count = 2;
        for (; items.size() + 13 + late.size() <= room; ++count) {
            // Keys of four characters, the first a digit: no two alike, and
            // none of them one the player shows.
            const quint32 n = count;
            const char key[4] = {digits[(n / 46656) % 10], digits[(n / 1296) % 36],
                                 digits[(n / 36) % 36], digits[n % 36]};
            items += apeItem(QByteArray(key, 4), {});
        }
        items += late;
        const QByteArray all = audio + apeTag(items, count + 1) + id3v1;
        out.push_back(
            {QStringLiteral("APEv2, %1 items, distinct keys").arg(count + 1),
             all.size(),
             {{0, all}},
             mp3play::status::Ok,
             {QStringLiteral("Ape title"), QStringLiteral("Ape artist"), real.album, real.extra}});
    }
    {
        // The same item over and over, as many as fit.
        const QByteArray item = apeItem("Title", "Dup");
        const quint32 count = static_cast<quint32>((MaxApeTag - 32) / item.size());
        const QByteArray all = audio + apeTag(item.repeated(count), count) + id3v1;
        out.push_back({QStringLiteral("APEv2, %1 items, all Title").arg(count),
                       all.size(),
                       {{0, all}},
                       mp3play::status::Ok,
                       {QStringLiteral("Dup"), real.artist, real.album, real.extra}});
    }
    {
        // One title of nearly the whole cap: too long for a title, so the
        // title is the ID3v1 one; the artist behind it still counts.
        const QByteArray artist = apeItem("Artist", "Ape artist");
        const qsizetype value = MaxApeTag - 32 - artist.size() - apeItem("Title", {}).size();
        const QByteArray items = apeItem("Title", QByteArray(value, 'x')) + artist;
        const QByteArray all = audio + apeTag(items, 2) + id3v1;
        out.push_back({QStringLiteral("APEv2 title of almost 4 MiB"),
                       all.size(),
                       {{0, all}},
                       mp3play::status::Ok,
                       {real.title, QStringLiteral("Ape artist"), real.album, real.extra}});
    }
    {
        // A real tag, 256 MiB long, nearly all of it padding; audio after it.
        const qint64 claimed = 256 * MiB - 1; // the most a header can say
        out.push_back({QStringLiteral("ID3v2 tag claims 256 MiB"),
                       10 + claimed + audio.size() + 128,
                       {{0, id3v2Header(3, claimed) + ownFrames}, {10 + claimed, audio + id3v1}},
                       mp3play::status::Ok,
                       own});
    }
    {
        // The title frame claims 200 MiB inside such a tag: too big for a
        // title, so the title is the ID3v1 one.
        const qint64 claimed = 256 * MiB - 1; // the most a header can say
        const QByteArray frames = v23Frame("TPE1", '\0' + own.artist.toLatin1()) +
                                  v23Frame("TALB", '\0' + own.album.toLatin1()) +
                                  v23Frame("TYER", '\0' + own.extra.toLatin1()) +
                                  v23Frame("TIT2", QByteArray("\0Huge title", 11), 200 * MiB);
        out.push_back({QStringLiteral("ID3v2 frame claims 200 MiB"),
                       10 + claimed + audio.size() + 128,
                       {{0, id3v2Header(3, claimed) + frames}, {10 + claimed, audio + id3v1}},
                       mp3play::status::Ok,
                       {real.title, own.artist, own.album, own.extra}});
    }
    {
        // Unsynchronised as a whole, so it must be decoded in memory: only
        // its start is.
        const qint64 claimed = 256 * MiB - 1;
        QByteArray header = id3v2Header(3, claimed);
        header[5] = '\x80';
        out.push_back({QStringLiteral("ID3v2 unsynchronised, claims 256 MiB"),
                       10 + claimed + audio.size() + 128,
                       {{0, header + ownFrames}, {10 + claimed, audio + id3v1}},
                       mp3play::status::Ok,
                       own});
    }
    {
        // More frames than any tag holds; the title comes after them, too
        // late to be looked at, so it is the ID3v1 one.
        QByteArray frames = v23Frame("TPE1", '\0' + own.artist.toLatin1()) +
                            v23Frame("TALB", '\0' + own.album.toLatin1()) +
                            v23Frame("TYER", '\0' + own.extra.toLatin1());
        const QByteArray tiny = v23Frame("PRIV", QByteArray(1, 'x'));
        frames += tiny.repeated(200000) + v23Frame("TIT2", "\0Late title");
        const QByteArray all =
            id3v2Header(3, static_cast<quint32>(frames.size())) + frames + audio + id3v1;
        out.push_back({QStringLiteral("ID3v2 of 200,000 frames"),
                       all.size(),
                       {{0, all}},
                       mp3play::status::Ok,
                       {real.title, own.artist, own.album, own.extra}});
    }
    {
        // lame's Info header, made to claim 2^32-1 frames.
        QByteArray patched = track;
        const qsizetype info = patched.indexOf("Info", tagEnd);
        if (info > 0 && info < tagEnd + 64 &&
            (static_cast<uchar>(patched[info + 7]) & 1)) // frame count present
            patched.replace(info + 8, 4, bigEndian(0xffffffffu));
        out.push_back({QStringLiteral("Xing/Info claims 2^32-1 frames"),
                       patched.size(),
                       {{0, patched}},
                       mp3play::status::Ok,
                       real});
    }
    {
        // 64 MiB that hold no MPEG audio between the tag and the first
        // frame: sparse zeros with a stretch of noise in the middle.
        const qint64 junk = 64 * MiB;
        out.push_back({QStringLiteral("64 MiB of junk before the audio"),
                       tagEnd + junk + audio.size() + 128,
                       {{0, id3v2},
                        {tagEnd + 32 * MiB, control_tests::noise(2 * MiB, 99)},
                        {tagEnd + junk, audio + id3v1}},
                       AnyStatus,
                       real});
    }
    out.push_back({QStringLiteral("2 MiB of random bytes"),
                   2 * MiB,
                   {{0, control_tests::noise(2 * MiB, 4711)}},
                   AnyStatus,
                   Texts{}});
    return out;
}

} // namespace crafted
