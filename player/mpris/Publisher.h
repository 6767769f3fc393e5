#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <memory>
#include <optional>

class QDBusPendingCallWatcher;
class QThread;

namespace player {
class Form1;
}

namespace player::mpris {

class PlayerView;

// Puts the player on the session bus for the desktop's media controls:
// connects, serves /org/mpris/MediaPlayer2, takes the well-known name and
// announces each change of the play state and the track. Without a bus, or
// without the name, the player runs as it does without it, and says so in
// one line on stderr.
//
// Nothing here waits for the bus on the window's thread: the connection is
// made on a thread of its own and the name is asked for without waiting,
// so a slow or hung bus daemon never holds up the window.
class Publisher : public QObject {
    Q_OBJECT
public:
    explicit Publisher(Form1& form);
    ~Publisher() override;

private:
    struct Connecting;

    void connected();
    void requestName(const QString& name);
    void nameAnswered(QDBusPendingCallWatcher* call, const QString& name);
    void announce();

    PlayerView* view_;
    QObject* object_; // the one at /org/mpris/MediaPlayer2, with both adaptors
    std::shared_ptr<Connecting> connecting_;
    QThread* worker_ = nullptr;
    std::optional<QDBusConnection> bus_;
    bool named_ = false;
    QTimer announceSoon_;
    // What was last announced, only to tell a change from a repeat.
    QString announcedStatus_;
    QVariantMap announcedMetadata_;
};

// For the program's start, once the window has run its load handler.
std::unique_ptr<Publisher> publish(Form1& form);

} // namespace player::mpris
