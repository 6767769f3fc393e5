#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>

namespace platform::com {
class Dispatch;
}

namespace player {

// The playback control's site on the window (the control Mp3Play1 of
// Form1), which calls the hosted control late-bound by dispatch id. The site
// gives the calls their names and turns the results into what the handlers
// take: the status as a 16-bit integer, the length in single precision, the
// tags as texts. A result that cannot be so taken raises an error here.
class Mp3PlaySite : public QWidget {
    Q_OBJECT
public:
    Mp3PlaySite(QWidget* parent, std::unique_ptr<platform::com::Dispatch> control);
    ~Mp3PlaySite() override;

    std::int16_t OpenFile(const QString& path, const QString& options);
    void Play();
    void Pause();
    void Stop();
    void CloseFile();
    float LengthSeconds();
    QString TitleText();
    QString ArtistText();
    QString AlbumText();
    QString ExtraTagText();

    // What the control is doing now, one of mp3play::members::play_state.
    // No handler asks it: only what the desktop is told of the player.
    std::int32_t PlayState();

    // What went through this site since the last open: the path that open
    // was given and the tag texts the reads returned. Watchers outside the
    // handlers read it here, so they make no call of their own on the
    // control inside a handler. `opens` counts the opens of the program's life.
    struct Passed {
        bool open = false;
        QString path;
        QString title, artist, album;
        quint64 opens = 0;
    };
    const Passed& passed() const { return passed_; }

signals:
    void passedChanged();

private:
    QString text(int dispid);
    QString passes(QString& record, const QString& text);

    std::unique_ptr<platform::com::Dispatch> control_;
    Passed passed_;
};

} // namespace player
