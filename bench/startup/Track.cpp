/*
 * Creates the folder with any missing parents, then has the fixture encode the tone at 128 kbit/s
 * and returns its path or error.
 */
#include "Track.h"

#include "tests/support/Mp3Fixtures.h"

#include <QDir>

namespace morvek::bench {

QString makeTrack(const QString& folder, QString* error) {
    QDir().mkpath(folder);
    morvek::fixtures::Tone minute;
    minute.seconds = 60;
    return morvek::fixtures::makeMp3(folder, QStringLiteral("deftones - change.mp3"),
                                     {QStringLiteral("-b"), QStringLiteral("128")}, minute, error);
}

} // namespace morvek::bench
