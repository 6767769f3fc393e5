#pragma once

// Tags built byte by byte, so that a test says each field exactly as a
// tagger in the wild (or a hostile file) writes it, a lying size included:
// ID3v2.2 to 2.4, ID3v1 and APEv2. Header-only.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QtGlobal>

namespace tag_bytes {

inline QByteArray bigEndian(quint32 value, int bytes = 4) {
    QByteArray out(bytes, '\0');
    for (int i = bytes - 1; i >= 0; --i, value >>= 8)
        out[i] = static_cast<char>(value & 0xff);
    return out;
}

inline QByteArray littleEndian32(quint32 value) {
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i, value >>= 8)
        out[i] = static_cast<char>(value & 0xff);
    return out;
}

// Seven bits to a byte, as ID3v2 headers (and 2.4 frames) count.
inline QByteArray syncsafe(quint32 value) {
    QByteArray out(4, '\0');
    for (int i = 3; i >= 0; --i, value >>= 7)
        out[i] = static_cast<char>(value & 0x7f);
    return out;
}

// Text frame bodies: the encoding byte, then the text.
inline QByteArray latin1(const QByteArray& text) {
    return '\0' + text;
}

inline QByteArray utf8(const QString& text) {
    return '\x03' + text.toUtf8();
}

// UTF-16 code units after `bom` (which may be empty), without the
// encoding byte: the caller says which one it claims.
inline QByteArray utf16(const QString& text, const QByteArray& bom, bool littleEndian) {
    QByteArray out = bom;
    for (QChar c : text) {
        const char low = static_cast<char>(c.unicode() & 0xff);
        const char high = static_cast<char>(c.unicode() >> 8);
        out.append(littleEndian ? low : high);
        out.append(littleEndian ? high : low);
    }
    return out;
}

// An ID3v2.2 frame: a three-letter id and a three-byte size.
inline QByteArray v22Frame(const char* id, const QByteArray& body) {
    return QByteArray(id, 3) + bigEndian(static_cast<quint32>(body.size()), 3) + body;
}

// An ID3v2.3 frame; `claimed` replaces the true size of the body when set.
inline QByteArray v23Frame(const char* id, const QByteArray& body, quint32 claimed = 0) {
    return QByteArray(id, 4) + bigEndian(claimed ? claimed : static_cast<quint32>(body.size())) +
           QByteArray(2, '\0') + body;
}

// An ID3v2.4 frame; `format` is its second flags byte.
inline QByteArray v24Frame(const char* id, const QByteArray& body, char format = 0) {
    return QByteArray(id, 4) + syncsafe(static_cast<quint32>(body.size())) + '\0' + format + body;
}

// The ten bytes of an ID3v2 header that claims `size` bytes after it.
inline QByteArray id3v2Header(int version, quint32 size, char flags = 0) {
    return QByteArray("ID3") + static_cast<char>(version) + '\0' + flags + syncsafe(size);
}

inline QByteArray id3v2Tag(int version, const QByteArray& frames, char flags = 0) {
    return id3v2Header(version, static_cast<quint32>(frames.size()), flags) + frames;
}

// The length of the ID3v2 tag at the start of `file`, header included; 0
// with none.
inline qsizetype id3v2Length(const QByteArray& file) {
    if (!file.startsWith("ID3") || file.size() < 10)
        return 0;
    qsizetype size = 0;
    for (int i = 6; i < 10; ++i)
        size = (size << 7) | (static_cast<uchar>(file[i]) & 0x7f);
    return 10 + size;
}

// ID3v2 unsynchronisation: a zero after every 0xff that a frame sync or a
// zero follows, and after a last 0xff.
inline QByteArray unsynchronise(const QByteArray& data) {
    QByteArray out;
    for (qsizetype i = 0; i < data.size(); ++i) {
        out.append(data[i]);
        if (static_cast<uchar>(data[i]) == 0xff &&
            (i + 1 == data.size() || static_cast<uchar>(data[i + 1]) >= 0xe0 || data[i + 1] == 0))
            out.append('\0');
    }
    return out;
}

// An ID3v1 tag, fields cut or padded with zeros to their sizes; no genre.
inline QByteArray id3v1(const QByteArray& title, const QByteArray& artist, const QByteArray& album,
                        const QByteArray& year) {
    auto field = [](const QByteArray& text, int size) {
        return text.left(size) + QByteArray(size - qMin<int>(size, text.size()), '\0');
    };
    return "TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4) +
           QByteArray(30, '\0') + '\xff';
}

// An APEv2 footer: `size` counts the items and the footer, as the format has it.
inline QByteArray apeFooter(quint32 size, quint32 items) {
    return QByteArray("APETAGEX") + littleEndian32(2000) + littleEndian32(size) +
           littleEndian32(items) + littleEndian32(0) + QByteArray(8, '\0');
}

// One APEv2 item; flags 0 make it a UTF-8 text.
inline QByteArray apeItem(const QByteArray& key, const QByteArray& value) {
    return littleEndian32(static_cast<quint32>(value.size())) + littleEndian32(0) + key + '\0' +
           value;
}

// An APEv2 tag of `items` whose footer claims `count` of them, footer last,
// as the format has it at a file's end.
inline QByteArray apeTag(const QByteArray& items, quint32 count) {
    return items + apeFooter(static_cast<quint32>(items.size() + 32), count);
}

inline QByteArray apeTag(const QList<QPair<QByteArray, QByteArray>>& items) {
    QByteArray body;
    for (const auto& [key, value] : items)
        body += apeItem(key, value);
    return apeTag(body, static_cast<quint32>(items.size()));
}

} // namespace tag_bytes
