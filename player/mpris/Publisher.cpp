#include "Publisher.h"

#include "MediaPlayer2.h"
#include "PlayerView.h"
#include "player/Form1.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QThread>
#include <cstdio>

namespace player::mpris {
namespace {

const QString ObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString PlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString Name = QStringLiteral("org.mpris.MediaPlayer2.morvekmp3");

// RequestName's flag and answers, as the bus daemon numbers them.
constexpr uint DoNotQueue = 4;
constexpr uint PrimaryOwner = 1;
constexpr uint AlreadyOwner = 4;

void say(const QString& why) {
    std::fprintf(stderr, "MorvekMP3: media keys are off: %s\n", qPrintable(why));
}

} // namespace

// Shared with the connecting thread, which may outlive the publisher when
// the bus never answers.
struct Publisher::Connecting {
    std::optional<QDBusConnection> bus;
};

Publisher::Publisher(Form1& form)
    : view_(new PlayerView(form, this)), object_(new QObject(this)),
      connecting_(std::make_shared<Connecting>()) {
    new RootAdaptor(object_, *view_);
    new PlayerAdaptor(object_, *view_);

    announceSoon_.setSingleShot(true);
    announceSoon_.setInterval(0);
    connect(&announceSoon_, &QTimer::timeout, this, &Publisher::announce);
    // Announced once the handler that wrote has ended, and then only what it changed.
    connect(view_, &PlayerView::mayHaveChanged, &announceSoon_, qOverload<>(&QTimer::start));

    // Connecting sends the bus's greeting and waits for its answer.
    worker_ =
        QThread::create([state = connecting_] { state->bus = QDBusConnection::sessionBus(); });
    connect(worker_, &QThread::finished, this, &Publisher::connected);
    worker_->start();
}

Publisher::~Publisher() {
    if (worker_->isFinished()) {
        delete worker_;
        return;
    }
    // Still waiting for the bus: the thread ends by itself when the bus
    // library gives up, and the process's end takes what is left.
    worker_->disconnect(this);
}

void Publisher::connected() {
    bus_ = connecting_->bus;
    if (!bus_ || !bus_->isConnected()) {
        say(bus_ ? bus_->lastError().message() : QStringLiteral("no session bus"));
        return;
    }
    if (!bus_->registerObject(ObjectPath, object_, QDBusConnection::ExportAdaptors)) {
        say(QStringLiteral("%1 is served by another").arg(ObjectPath));
        return;
    }
    requestName(Name);
}

void Publisher::requestName(const QString& name) {
    QDBusMessage request = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("RequestName"));
    request << name << DoNotQueue;
    auto* call = new QDBusPendingCallWatcher(bus_->asyncCall(request), this);
    connect(call, &QDBusPendingCallWatcher::finished, this,
            [this, name](QDBusPendingCallWatcher* answered) { nameAnswered(answered, name); });
}

void Publisher::nameAnswered(QDBusPendingCallWatcher* call, const QString& name) {
    call->deleteLater();
    const QDBusPendingReply<uint> reply = *call;
    if (reply.isError()) {
        say(reply.error().message());
        return;
    }
    if (reply.value() == PrimaryOwner || reply.value() == AlreadyOwner) {
        named_ = true;
        announce(); // what start-up left, for those who watched for the name
        return;
    }
    // Another player has the name: a second one takes a name of its own.
    if (name == Name) {
        requestName(Name + QStringLiteral(".instance%1").arg(QCoreApplication::applicationPid()));
        return;
    }
    say(QStringLiteral("%1 is taken").arg(name));
}

void Publisher::announce() {
    if (!named_)
        return;
    const QString status = PlayerView::statusName(view_->status());
    const QVariantMap metadata = view_->metadata();
    QVariantMap changed;
    if (status != announcedStatus_)
        changed.insert(QStringLiteral("PlaybackStatus"), status);
    if (metadata != announcedMetadata_)
        changed.insert(QStringLiteral("Metadata"), metadata);
    if (changed.isEmpty())
        return;
    announcedStatus_ = status;
    announcedMetadata_ = metadata;
    QDBusMessage signal =
        QDBusMessage::createSignal(ObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    signal << PlayerInterface << changed << QStringList();
    bus_->send(signal); // queued, never waited for
}

std::unique_ptr<Publisher> publish(Form1& form) {
    return std::make_unique<Publisher>(form);
}

} // namespace player::mpris
