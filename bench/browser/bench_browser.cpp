// How long the lists take to show a large directory, next to the shell's
// own way of listing it: find DIR -maxdepth 1 -iname '*.mp3' | sort.
// Target: within 2x of that pipeline and under 100 ms.

#include "platform/toolkit/DirListBox.h"
#include "platform/toolkit/FileListBox.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

double medianMs(int repeats, const std::function<void()>& run) {
    std::vector<double> ms;
    run(); // warm the caches: both sides read a directory the kernel has seen
    for (int i = 0; i < repeats; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        ms.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

double pipelineMs(int repeats, const QString& dir) {
    const QString command = QStringLiteral("find '%1' -maxdepth 1 -iname '*.mp3' | sort").arg(dir);
    return medianMs(repeats, [&] {
        QProcess sh;
        sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
        sh.waitForFinished(-1);
        sh.readAllStandardOutput();
    });
}

void report(const char* what, double ours, double pipeline) {
    const double ratio = ours / pipeline;
    std::printf("%-44s %8.2f ms   pipeline %8.2f ms   ratio %5.2f   %s\n", what, ours, pipeline,
                ratio, ratio <= 2.0 && ours < 100.0 ? "within target" : "MISSES target");
}

void makeFile(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        std::perror(path.constData());
        std::exit(1);
    }
    ::close(fd);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;

    QTemporaryDir root;
    const QByteArray files = QFile::encodeName(root.path()) + "/files";
    const QByteArray dirs = QFile::encodeName(root.path()) + "/dirs";
    ::mkdir(files.constData(), 0755);
    ::mkdir(dirs.constData(), 0755);
    // 20,000 files, one in ten of them matching, in several spellings of case.
    for (int i = 0; i < 20000; ++i) {
        const char* ext = i % 10 == 0 ? (i % 20 == 0 ? "mp3" : "MP3") : (i % 3 ? "ogg" : "txt");
        makeFile(files + "/Track " + QByteArray::number(i) + "." + ext);
    }
    for (int i = 0; i < 5000; ++i)
        ::mkdir((dirs + "/Album " + QByteArray::number(i)).constData(), 0755);

    platform::FileListBox file;
    platform::DirListBox dir;
    file.setPattern(QStringLiteral("*.mp3"));
    file.resize(220, 120);
    dir.resize(130, 92);
    file.show();
    dir.show();

    // Writing the same path re-reads it. Each timing takes in the layout
    // the view does before it can paint.
    const QString filesPath = QFile::decodeName(files);
    const QString dirsPath = QFile::decodeName(dirs);
    const double fileMs = medianMs(repeats, [&] {
        file.setPath(filesPath);
        QApplication::processEvents();
    });
    const double dirMs = medianMs(repeats, [&] {
        dir.setPath(dirsPath);
        QApplication::processEvents();
    });
    if (file.listCount() != 2000 || dir.listCount() != 5000) {
        std::fprintf(stderr, "wrong listing: %d files, %d directories\n", file.listCount(),
                     dir.listCount());
        return 1;
    }
    std::printf("median of %d runs\n", repeats);
    report("File1: 20,000 files, 2,000 match *.mp3", fileMs, pipelineMs(repeats, filesPath));
    report("Dir1: 5,000 subdirectories", dirMs, pipelineMs(repeats, dirsPath));
    return 0;
}
