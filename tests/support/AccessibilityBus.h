#pragma once

// What the tests that read the player as a screen reader do share: a
// private session bus with the accessibility bus on it, and a way to run a
// helper program (the AT-SPI probe, xdotool) against it.

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QThread>

namespace morvek::a11y {

// Debian's own interpreter: python3-pyatspi is installed for it, not for
// whatever python3 comes first on the PATH.
inline const QString Python = QStringLiteral("/usr/bin/python3");

struct Run {
    int status = -1;
    QString out;
    QString err;
};

inline Run run(const QString& program, const QStringList& args, const QProcessEnvironment& env,
               int timeoutMs = 30000) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    Run r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("%1 did not finish").arg(program);
        return r;
    }
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

inline void stop(QProcess& p) {
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished();
    }
}

// A session bus started here and the accessibility bus launcher on it; both
// are stopped by their own pids when this goes.
class AccessibilityBus {
public:
    bool start(QString* why) {
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        QElapsedTimer t;
        t.start();
        while (daemon_.state() != QProcess::NotRunning && !daemon_.canReadLine() &&
               t.elapsed() < 10000)
            daemon_.waitForReadyRead(100);
        const QString address = QString::fromUtf8(daemon_.readLine()).trimmed();
        if (address.isEmpty()) {
            *why = QStringLiteral("dbus-daemon gave no address: ") + daemon_.readAllStandardError();
            return false;
        }
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert("DBUS_SESSION_BUS_ADDRESS", address);
        launcher_.setProcessEnvironment(env_);
        launcher_.start(QStringLiteral("/usr/libexec/at-spi-bus-launcher"),
                        {"--launch-immediately"});
        if (!launcher_.waitForStarted()) {
            *why = QStringLiteral("at-spi-bus-launcher did not start");
            return false;
        }
        for (t.restart(); t.elapsed() < 10000;) {
            const Run owner = run(QStringLiteral("gdbus"),
                                  {"call", "--session", "--dest", "org.freedesktop.DBus",
                                   "--object-path", "/org/freedesktop/DBus", "--method",
                                   "org.freedesktop.DBus.NameHasOwner", "org.a11y.Bus"},
                                  env_);
            if (owner.out.contains(QLatin1String("true")))
                return true;
            QThread::msleep(50);
        }
        *why = QStringLiteral("no accessibility bus appeared on the session bus");
        return false;
    }

    ~AccessibilityBus() {
        stop(launcher_);
        stop(daemon_);
    }

    // What every program of the test runs with: this session bus, so none
    // starts a bus of its own for the display.
    const QProcessEnvironment& environment() const { return env_; }

private:
    QProcess daemon_;
    QProcess launcher_;
    QProcessEnvironment env_;
};

} // namespace morvek::a11y
