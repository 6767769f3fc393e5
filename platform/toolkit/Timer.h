#pragma once

#include <QObject>
#include <QTimer>

namespace platform {

// Ticks every interval milliseconds. Interval 0 means no ticks; writing the
// interval is the only switch, and a write starts the wait afresh.
class Timer : public QObject {
    Q_OBJECT
public:
    Timer(QObject* parent, int interval);

    int interval() const { return interval_; }
    void setInterval(int milliseconds);

signals:
    void timeout();

signals:
    // For watchers outside the handlers: whether it runs is part of the play state.
    void intervalWritten(int milliseconds);

private:
    QTimer timer_;
    int interval_ = 0;
};

} // namespace platform
