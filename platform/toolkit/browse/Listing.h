#pragma once

#include <QCollator>
#include <QRegularExpression>
#include <QString>
#include <vector>

namespace platform::browse {

// Names are ordered as a file manager orders them: by the user's language,
// digits by their value ("track2" before "track10"). Without a language
// set (the C locale) English rules stand in, not raw code points.
QCollator fileManagerCollator();

// A name's text for showing and matching. Names that are not valid UTF-8
// carry lone surrogates (one per stray byte); those show as U+FFFD. The
// name itself, not this, is what names the file.
QString visibleText(const QString& name);

// An absolute path without "." or ".." parts, doubled or trailing "/"
// ("/" alone for the root). A relative path is taken from base.
QString normalizePath(const QString& path, const QString& base);

// The process's current directory, "/" if it has none any more.
QString currentDirectory();

// The runtime error for a failed system call on a path.
int errorNumberFor(int errnum);
[[noreturn]] void raiseFor(int errnum);

struct Name {
    QString name;  // lossless: textToPath(name) gives the bytes on disk
    QString shown; // visibleText(name)
};

enum class Kind { Directories, Files };

// Sorted as the lists show them; ties (names that collate alike) by the
// name itself, so the order is the same on every run. Worth a worker of its
// own for a big folder: a million names take seconds.
void sortNames(std::vector<Name>& names);

// "*.mp3", or several such patterns split by ";", without regard to case.
class NamePattern {
public:
    explicit NamePattern(const QString& pattern = QStringLiteral("*"));
    bool matches(const QString& shown) const;

private:
    std::vector<QRegularExpression> expressions_;
};

} // namespace platform::browse
