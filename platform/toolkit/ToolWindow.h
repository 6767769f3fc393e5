#pragma once

#include "Twips.h"

#include <QIcon>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdint>

namespace platform {

// A fixed tool window: thin frame, small title bar with a close button only,
// not resizable, not in the task bar. Its title is exactly what was written
// last, the empty text included.
class ToolWindow : public QWidget {
    Q_OBJECT
public:
    ToolWindow(const Place& clientArea, std::uint32_t background);

    QString title() const { return title_; }
    void setTitle(const QString& title);

    // Frame and title bar included.
    double outerHeight() const;
    void setOuterHeight(double twips);

    // Says the window's kind to the window manager again, after something
    // (such as a change of stacking) made Qt rewrite its hints.
    void reapplyWindowHints();

signals:
    void titleWritten(const QString& title);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QString title_;
    QTimer untilMapped_;
    int mappedChecks_ = 0;
};

} // namespace platform
