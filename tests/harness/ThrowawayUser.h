#pragma once

// Users made for one test and removed after it, for tests of what another
// user's files may do: the test must run as root. Each gets its private
// group, as Debian's useradd makes it.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>
#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

namespace morvek::users {

// Runs a user or group tool, again while another one holds the password
// files' lock (ctest runs tests side by side): exit 1 and 10 say that.
inline int runTool(const QString& tool, const QStringList& args) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(tool, args);
        if (!p.waitForFinished(30000))
            return -1;
        if (p.exitStatus() != QProcess::NormalExit)
            return -1;
        if (p.exitCode() != 1 && p.exitCode() != 10)
            return p.exitCode();
        QThread::msleep(100);
    }
    return -1;
}

class ThrowawayUser {
public:
    // `tag` tells the test's users apart; the name also holds the test's pid.
    // useradd's extra arguments, e.g. {"-g", "othergroup"}.
    explicit ThrowawayUser(const QString& tag, const QStringList& extra = {}) {
        const QString wanted = QStringLiteral("mvt%1%2").arg(::getpid()).arg(tag);
        QStringList args{"--no-create-home", "--shell", "/usr/sbin/nologin"};
        if (!extra.contains("-g"))
            args << "--user-group";
        if (runTool("useradd", args + extra + QStringList{wanted}) != 0)
            return;
        name_ = wanted;
        if (const passwd* pw = getpwnam(wanted.toLocal8Bit().constData())) {
            uid_ = pw->pw_uid;
            gid_ = pw->pw_gid;
        }
    }
    ~ThrowawayUser() {
        if (name_.isEmpty())
            return;
        runTool("userdel", {name_});
        // userdel keeps a private group that another user joined.
        if (getgrnam(name_.toLocal8Bit().constData()))
            runTool("groupdel", {name_});
    }
    ThrowawayUser(const ThrowawayUser&) = delete;
    ThrowawayUser& operator=(const ThrowawayUser&) = delete;

    bool made() const { return !name_.isEmpty() && uid_ != 0; }
    const QString& name() const { return name_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

    // Adds the user to `group` as a member besides its own.
    bool join(const QString& group) const {
        return runTool("usermod", {"--append", "--groups", group, name_}) == 0;
    }

    // For QProcess::setChildProcessModifier: the child runs as this user, in
    // its own group alone. A child that cannot become the user ends at once.
    void becomeInChild() const {
        const gid_t groups[] = {gid_};
        if (::setgroups(1, groups) != 0 || ::setresgid(gid_, gid_, gid_) != 0 ||
            ::setresuid(uid_, uid_, uid_) != 0)
            ::_exit(126);
    }

private:
    QString name_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

} // namespace morvek::users
