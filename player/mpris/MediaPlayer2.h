/*
 * Declares two Qt D-Bus adaptors that stand between the bus and a PlayerView. A property read runs
 * the READ getter named for it, which asks the view or gives a fixed answer. A method call arrives
 * at the public slot of the same name, which passes it to the view or ignores it. No playback
 * state is cached here, so nothing has to be kept in step with the window.
 */
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QStringList>
#include <QVariantMap>

namespace player::mpris {

class PlayerView;

// The two interfaces the desktop's media keys and sound applets speak, on
// the object /org/mpris/MediaPlayer2. Each answer is read from the window at
// the moment it is asked.

class RootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(bool CanRaise READ yes)
    Q_PROPERTY(bool CanQuit READ yes)
    Q_PROPERTY(bool HasTrackList READ no)
    Q_PROPERTY(QStringList SupportedUriSchemes READ none)
    Q_PROPERTY(QStringList SupportedMimeTypes READ none)
public:
    // Qt exports an adaptor through its parent, so the object given here must be the one
    // registered on the bus.
    RootAdaptor(QObject* object, PlayerView& view);

    QString identity() const;
    QString desktopEntry() const;
    // One getter serves every property whose answer is a fixed true, as no() does for a fixed
    // false.
    bool yes() const { return true; }
    bool no() const { return false; }
    // Nothing is opened by URI: the player plays what its file list selects.
    QStringList none() const { return {}; }

public slots:
    // Qt exports public slots under their C++ names, so renaming one changes the method that
    // clients call.
    void Raise();
    void Quit();

private:
    // The view must outlive the adaptor, since a call can arrive as long as the adaptor exists.
    PlayerView& view_;
};

// The introspection text only describes the interface; Qt dispatches calls by the properties and
// slots declared below it. A member added, renamed or retyped must be changed in both places, or
// clients are told of something the object does not offer.
class PlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    // Written out for one annotation Qt cannot derive: the position changes
    // every second and is asked for, never announced.
    Q_CLASSINFO("D-Bus Introspection",
                "  <interface name=\"org.mpris.MediaPlayer2.Player\">\n"
                "    <method name=\"Next\"/>\n"
                "    <method name=\"Previous\"/>\n"
                "    <method name=\"Pause\"/>\n"
                "    <method name=\"PlayPause\"/>\n"
                "    <method name=\"Stop\"/>\n"
                "    <method name=\"Play\"/>\n"
                "    <method name=\"Seek\">\n"
                "      <arg name=\"Offset\" type=\"x\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"SetPosition\">\n"
                "      <arg name=\"TrackId\" type=\"o\" direction=\"in\"/>\n"
                "      <arg name=\"Position\" type=\"x\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"OpenUri\">\n"
                "      <arg name=\"Uri\" type=\"s\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <signal name=\"Seeked\">\n"
                "      <arg name=\"Position\" type=\"x\"/>\n"
                "    </signal>\n"
                "    <property name=\"PlaybackStatus\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"Rate\" type=\"d\" access=\"read\"/>\n"
                "    <property name=\"Metadata\" type=\"a{sv}\" access=\"read\">\n"
                "      <annotation name=\"org.qtproject.QtDBus.QtTypeName\" "
                "value=\"QVariantMap\"/>\n"
                "    </property>\n"
                "    <property name=\"Volume\" type=\"d\" access=\"read\"/>\n"
                "    <property name=\"Position\" type=\"x\" access=\"read\">\n"
                "      <annotation name=\"org.freedesktop.DBus.Property.EmitsChangedSignal\" "
                "value=\"false\"/>\n"
                "    </property>\n"
                "    <property name=\"MinimumRate\" type=\"d\" access=\"read\"/>\n"
                "    <property name=\"MaximumRate\" type=\"d\" access=\"read\"/>\n"
                "    <property name=\"CanGoNext\" type=\"b\" access=\"read\"/>\n"
                "    <property name=\"CanGoPrevious\" type=\"b\" access=\"read\"/>\n"
                "    <property name=\"CanPlay\" type=\"b\" access=\"read\"/>\n"
                "    <property name=\"CanPause\" type=\"b\" access=\"read\"/>\n"
                "    <property name=\"CanSeek\" type=\"b\" access=\"read\"/>\n"
                "    <property name=\"CanControl\" type=\"b\" access=\"read\"/>\n"
                "  </interface>\n")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(double Rate READ one)
    Q_PROPERTY(double MinimumRate READ one)
    Q_PROPERTY(double MaximumRate READ one)
    Q_PROPERTY(double Volume READ one)
    Q_PROPERTY(bool CanControl READ yes)
    Q_PROPERTY(bool CanPlay READ yes)
    Q_PROPERTY(bool CanPause READ yes)
    Q_PROPERTY(bool CanSeek READ no)
    Q_PROPERTY(bool CanGoNext READ no)
    Q_PROPERTY(bool CanGoPrevious READ no)
public:
    PlayerAdaptor(QObject* object, PlayerView& view);

    QString playbackStatus() const;
    // With no track open the map holds a single entry, the NoTrack id.
    QVariantMap metadata() const;
    // In microseconds: 42 counted seconds give 42000000, or the track's length if that is known
    // and shorter.
    qlonglong position() const;
    // Serves the rate, its two limits and the volume. Equal limits tell clients that the speed is
    // fixed.
    double one() const { return 1.0; }
    // CanPlay and CanPause stay true in every state, also where the call then changes nothing.
    bool yes() const { return true; }
    bool no() const { return false; }

public slots:
    // Starts a stopped player and otherwise presses the pause button. Play while playing and Pause
    // while paused do nothing, so a repeated call does not toggle.
    void PlayPause();
    void Play();
    void Pause();
    void Stop();
    // The player has no list to move in and no way to seek: these do nothing.
    void Next() {}
    void Previous() {}
    // An empty slot still gives the caller a normal reply; without it the call would fail as an
    // unknown method.
    void Seek(qlonglong offset) { Q_UNUSED(offset); }
    void SetPosition(const QDBusObjectPath& track, qlonglong position) {
        Q_UNUSED(track);
        Q_UNUSED(position);
    }
    void OpenUri(const QString& uri) { Q_UNUSED(uri); }

signals:
    // Never sent: nothing moves the position but the clock.
    void Seeked(qlonglong position);

private:
    PlayerView& view_;
};

} // namespace player::mpris
