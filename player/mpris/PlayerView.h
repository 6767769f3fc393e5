#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

namespace player {
class Form1;
}

namespace player::mpris {

// The player as the desktop's media controls see it, read from the window's
// controls each time it is asked: nothing here holds a state of its own.
// What it does, it does by clicking the window's buttons, so every handler
// runs as it does for a user's click, error traps included.
class PlayerView : public QObject {
    Q_OBJECT
public:
    enum class Status { Playing, Paused, Stopped };

    PlayerView(Form1& form, QObject* parent);

    Status status() const;
    static QString statusName(Status status);

    // The open track: an id new at each open, its URI, the tag texts as the
    // window's reads returned them (empty ones left out) and its length.
    QVariantMap metadata() const;

    // Microseconds.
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
    Form1& form_;
};

} // namespace player::mpris
