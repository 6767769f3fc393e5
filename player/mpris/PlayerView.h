#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <optional>

namespace player {
class Form1;
}

namespace player::mpris {

// The player as the desktop's media controls see it, read from the window's
// controls and the playback control each time it is asked: nothing here
// holds a state of its own.
// What it does, it does by clicking the window's buttons, so every handler
// runs as it does for a user's click, error traps included.
class PlayerView : public QObject {
    Q_OBJECT
public:
    enum class Status { Playing, Paused, Stopped };

    PlayerView(Form1& form, QObject* parent);

    // What is heard: playing, paused, or stopped (no file open, or the
    // track played to its end).
    Status status() const;
    static QString statusName(Status status);

    // The open track: an id new at each open, its URI, the tag texts as the
    // window's reads returned them (empty ones left out) and its length.
    QVariantMap metadata() const;

    // Microseconds, never past the length; 0 with no file open.
    qlonglong position() const;

    void playPause();
    void play();
    void pause();
    void stop();
    void raise();
    void quit();

signals:
    // Something the status or the metadata are read from was written.
    void mayHaveChanged();

private:
    Status windowStatus() const;
    std::optional<std::int32_t> controlState() const;
    std::optional<qlonglong> lengthMicroseconds() const;

    Form1& form_;
};

} // namespace player::mpris
