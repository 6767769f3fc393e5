#pragma once

#include <QHash>
#include <QPushButton>

namespace platform {

// A push button in the standard colours. Never the default or cancel button.
// A click is QPushButton's own clicked signal.
class CommandButton : public QPushButton {
    Q_OBJECT
public:
    CommandButton(QWidget* parent, const QString& caption);

    QString caption() const { return text(); }
    void setCaption(const QString& caption);

    // The words a screen reader says for each caption, where a caption is a
    // sign ("||", "/\") that reads aloud as nonsense. Given once; the name
    // then follows whatever caption is shown. A caption not listed is its
    // own name.
    void setSpokenCaptions(QHash<QString, QString> spoken) { spoken_ = std::move(spoken); }
    QString spokenCaption() const { return spoken_.value(caption(), caption()); }

signals:
    // For watchers outside the handlers: the caption is the player's play state.
    void captionWritten(const QString& caption);

private:
    QHash<QString, QString> spoken_;
};

} // namespace platform
