#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>

namespace platform::com {
class Dispatch;
}

namespace player {

// The hosted playback control, called late-bound by dispatch id. This site
// gives the calls their names and turns the results into what the handlers
// take: the status as a 16-bit integer, the length in single precision, the
// tags as texts. A result that cannot be so taken raises an error here.
class Mp3Play : public QWidget {
    Q_OBJECT
public:
    Mp3Play(QWidget* parent, std::unique_ptr<platform::com::Dispatch> control);
    ~Mp3Play() override;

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

private:
    QString text(int dispid);

    std::unique_ptr<platform::com::Dispatch> control_;
};

} // namespace player
