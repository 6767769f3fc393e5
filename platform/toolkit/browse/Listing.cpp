/*
 * Turns raw folder names, paths and errno values into what the browse lists show, match, sort and
 * raise. A name's shown text comes from visibleText, which sortNames collates and NamePattern
 * matches, while the name itself only settles ties. Paths are cleaned as text alone, without
 * looking at the disk. Nothing here keeps shared state, and a pattern does not change once
 * constructed.
 */
#include "Listing.h"

#include "platform/errors/Error.h"
#include "platform/text/QtPath.h"

#include <QLocale>
#include <algorithm>
#include <cerrno>
#include <memory>
#include <numeric>
#include <unistd.h>

namespace platform::browse {

QCollator fileManagerCollator() {
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

QString visibleText(const QString& name) {
    QString shown = name;
    const qsizetype n = shown.size();
    QChar* c = nullptr;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = name.at(i).unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < n &&
            QChar::isLowSurrogate(name.at(i + 1).unicode())) {
            // A valid pair is one character, so its second half is skipped; otherwise the next
            // round would take it for a stray.
            ++i;
        } else if (QChar::isSurrogate(u)) {
            if (!c)
                c = shown.data(); // detach only for the few names that need it
            // One unit replaces one unit, so the indices of `name` and `shown` stay in step.
            c[i] = QChar::ReplacementCharacter;
        }
    }
    return shown;
}

// With base "/home/u", "../x/./y/" becomes "/home/u/../x/./y/": ".." drops "u", giving
// "/home/x/y". Links are not resolved, and ".." at the root stays there.
QString normalizePath(const QString& path, const QString& base) {
    const QString absolute =
        path.startsWith(QLatin1Char('/')) ? path : base + QLatin1Char('/') + path;
    QStringList parts;
    for (const QString& part : absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    return QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

QString currentDirectory() {
    std::unique_ptr<char, decltype(&::free)> cwd(::getcwd(nullptr, 0), &::free);
    // Linux can report a directory outside the process's root with an "(unreachable)" prefix,
    // which is no absolute path.
    if (!cwd || cwd.get()[0] != '/')
        return QStringLiteral("/");
    return normalizePath(text::pathToText(QByteArray(cwd.get())), QStringLiteral("/"));
}

int errorNumberFor(int errnum) {
    switch (errnum) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
    case EINVAL:
        return err::PathNotFound;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
    case EIO:
    case ESTALE:
    case ENOTCONN:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ETIMEDOUT:
    case EREMOTEIO:
        return err::DeviceUnavailable;
    case ENOMEM:
        return err::OutOfMemory;
    default: // EACCES, EPERM, EMFILE and the rest
        return err::PathFileAccessError;
    }
}

void raiseFor(int errnum) {
    const int number = errorNumberFor(errnum);
    raise(number, describe(number));
}

void sortNames(std::vector<Name>& names) {
    const QCollator collator = fileManagerCollator();
    std::vector<QCollatorSortKey> keys;
    keys.reserve(names.size());
    for (const Name& n : names)
        keys.push_back(collator.sortKey(n.shown));
    // Sorting indices keeps `keys` and `names` aligned for the comparison; the names move only
    // once the order is final.
    std::vector<std::size_t> order(names.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const int c = keys[a].compare(keys[b]);
        return c != 0 ? c < 0 : names[a].name < names[b].name;
    });
    std::vector<Name> sorted;
    sorted.reserve(names.size());
    for (std::size_t i : order)
        sorted.push_back(std::move(names[i]));
    names = std::move(sorted);
}

NamePattern::NamePattern(const QString& pattern) {
    const QStringList parts = pattern.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    // An empty pattern, or one of semicolons alone, accepts every name, so `expressions_` is never
    // empty.
    for (const QString& part : parts.isEmpty() ? QStringList{QStringLiteral("*")} : parts) {
        // The converted wildcard is anchored: "*.mp3" takes "A.MP3" but not "a.mp3.bak".
        QRegularExpression re(QRegularExpression::wildcardToRegularExpression(part.trimmed()),
                              QRegularExpression::CaseInsensitiveOption);
        re.optimize();
        expressions_.push_back(std::move(re));
    }
}

bool NamePattern::matches(const QString& shown) const {
    return std::any_of(
        expressions_.begin(), expressions_.end(),
        [&shown](const QRegularExpression& re) { return re.match(shown).hasMatch(); });
}

} // namespace platform::browse
