// A sound server that hangs (stopped with SIGSTOP, as a suspended or
// wedged server looks) at each moment of a track's life: every call still
// returns at once, the engine's end is bounded, and once the server goes on
// the next Play is heard. Both ways to the server are tried: the engine's
// own connection, and ALSA's pulse plugin through libout123, which waits
// inside the device.

#include "mp3play/Members.h"
#include "mp3play/Mp3Play.h"
#include "platform/com/ControlAbi.h"
#include "platform/text/PathCodec.h"
#include "tests/hardening/Probes.h"
#include "tests/support/ControlFixtures.h"
#include "tests/support/MonitorRecorder.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <csignal>
#include <dlfcn.h>
#include <memory>
#include <optional>
#include <thread>

using namespace control_tests;
using mp3play::Mp3Play;
namespace status = mp3play::status;

namespace {

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

pid_t serverPid() {
    QFile pidFile(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/pulse/pid"));
    return pidFile.open(QIODevice::ReadOnly) ? pidFile.readAll().trimmed().toInt() : 0;
}

// Stops the server, and lets it go on again however the test ends.
class Hang {
public:
    explicit Hang(pid_t server) : server_(server) {}
    ~Hang() { release(); }
    bool stop() { return stopped_ = ::kill(server_, SIGSTOP) == 0; }
    void release() {
        if (stopped_)
            ::kill(server_, SIGCONT);
        stopped_ = false;
    }

private:
    pid_t server_;
    bool stopped_ = false;
};

// ALSA's default device is the private server, through its plugin, named
// here so that it holds also when the engine's own connection looks
// elsewhere.
QByteArray alsaToPulse() {
    const QByteArray server = qgetenv("PULSE_SERVER");
    return "pcm.!default { type pulse server \"" + server +
           "\" }\nctl.!default { type pulse server \"" + server + "\" }\n";
}

bool mapped(const QString& path) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(QFile::encodeName(path));
}

} // namespace

class HungServerTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString tone_; // 8 s
    morvek::sound::Clock::time_point epoch_ = morvek::sound::Clock::now();
    double slowest_ = 0; // ms, of all calls while the server hung

    // Runs the call, fails when it held the caller longer than the bound,
    // and keeps the slowest.
    template <typename Call> bool prompt(const char* what, Call call) {
        const auto start = std::chrono::steady_clock::now();
        call();
        const double ms = hardening::msSince(start);
        slowest_ = std::max(slowest_, ms);
        if (ms > hardening::PromptMs)
            qWarning("%s took %.1f ms", what, ms);
        return ms <= hardening::PromptMs;
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QVERIFY2(qEnvironmentVariableIsSet("MORVEK_PULSE_DIR"), "run through with-pulse.sh");
        const QString alsa = dir_.filePath(QStringLiteral("asound.conf"));
        QVERIFY(writeBytes(alsa, alsaToPulse()));
        qputenv("ALSA_CONFIG_PATH", QFile::encodeName(alsa));
        QString error;
        Tone tone;
        tone.seconds = 8;
        tone_ = makeMp3(dir_.path(), QStringLiteral("tone.mp3"), {}, tone, &error);
        QVERIFY2(!tone_.isEmpty(), qPrintable(error));
        QVERIFY(serverPid() > 0);
    }

    void everyCallReturnsAndTheNextPlayIsHeard_data() {
        QTest::addColumn<QString>("drivers");
        QTest::addColumn<QString>("hangAt");
        for (const char* drivers : {"pulse", "alsa"})
            for (const char* at : {"start-up", "play", "pause", "stop", "close"})
                QTest::addRow("%s, hung at %s", drivers, at)
                    << QString::fromLatin1(drivers) << QString::fromLatin1(at);
    }

    void everyCallReturnsAndTheNextPlayIsHeard() {
        QFETCH(QString, drivers);
        QFETCH(QString, hangAt);
        std::optional<morvek::sound::MonitorRecorder> recorder(epoch_);
        QVERIFY(recorder->start());
        Hang hang(serverPid());
        const std::string file = bytes(tone_);
        auto at = [&](const char* moment) {
            return hangAt == QLatin1String(moment);
        };

        if (at("start-up"))
            QVERIFY(hang.stop());
        std::unique_ptr<Mp3Play> player;
        QVERIFY(prompt("start-up", [&] {
            player = std::make_unique<Mp3Play>(Mp3Play::Options{drivers.toStdString()});
        }));
        QVERIFY(prompt("OpenFile", [&] { QCOMPARE(player->openFile(file), status::Ok); }));
        if (at("play"))
            QVERIFY(hang.stop());
        QVERIFY(prompt("Play", [&] { player->play(); }));
        sleepMs(400); // playing, or the audio thread stuck on the server
        if (at("pause"))
            QVERIFY(hang.stop());
        QVERIFY(prompt("Pause", [&] { player->pause(); }));
        sleepMs(200);
        QVERIFY(prompt("Pause", [&] { player->pause(); }));
        if (at("stop"))
            QVERIFY(hang.stop());
        QVERIFY(prompt("Stop", [&] { player->stop(); }));
        QVERIFY(prompt("CloseFile", [&] { player->closeFile(); }));
        QVERIFY(prompt("OpenFile", [&] { QCOMPARE(player->openFile(file), status::Ok); }));
        QVERIFY(prompt("Play", [&] { player->play(); }));
        QVERIFY(prompt("LengthSeconds", [&] { QVERIFY(player->lengthSeconds() > 7.9); }));
        // A recorder on the monitor holds the last sound the sink played: the
        // engine's own shared memory. PulseAudio 16 now and then aborts on
        // its own assertion (memblock.c, n_imported) when its sink's thread
        // lets go of that while the server drops the engine's connection
        // after a stop. The recorder goes while the server runs, and a new
        // one hears the next Play.
        if (at("close"))
            recorder.reset();
        sleepMs(300);
        if (at("close"))
            QVERIFY(hang.stop());
        sleepMs(200);

        if (at("close")) {
            const auto closing = std::chrono::steady_clock::now();
            player.reset();
            const double ms = hardening::msSince(closing);
            qInfo("the engine ended in %.1f ms with the server hung", ms);
            QVERIFY2(ms < 1000, qPrintable(QStringLiteral("ended in %1 ms").arg(ms)));
            hang.release();
            player = std::make_unique<Mp3Play>(Mp3Play::Options{drivers.toStdString()});
            QCOMPARE(player->openFile(file), status::Ok);
            QVERIFY(recorder.emplace(epoch_).start());
        } else {
            hang.release();
        }

        // The server goes on: the next Play is heard.
        QVERIFY(prompt("Stop", [&] { player->stop(); }));
        const double played = morvek::sound::secondsSince(epoch_);
        QVERIFY(prompt("Play", [&] { player->play(); }));
        QTRY_VERIFY_WITH_TIMEOUT(recorder->firstToneAfter(played) > 0, 5000);
        QCOMPARE(player->state(), Mp3Play::State::Playing);

        const auto closing = std::chrono::steady_clock::now();
        player.reset();
        QVERIFY(hardening::msSince(closing) < 1000);
        qInfo("slowest call so far: %.1f ms", slowest_);
    }

    // The control as a host has it: made from the module, released while
    // its audio thread is stuck in ALSA on the hung server, the module then
    // closed. The thread left behind still runs the module's code when the
    // server goes on: the module must stay mapped under it.
    void aThreadLeftBehindKeepsItsModule() {
        const QString module =
            qEnvironmentVariable("MORVEK_APP_DIR") + QStringLiteral("/mp3play.ocx");
        void* library = dlopen(QFile::encodeName(module).constData(), RTLD_NOW | RTLD_LOCAL);
        QVERIFY2(library, dlerror());
        auto entry = reinterpret_cast<MvModuleEntry>(dlsym(library, MV_MODULE_ENTRY_NAME));
        QVERIFY(entry && entry(MV_ABI_VERSION));
        // The control's own connection finds no server and falls back to
        // ALSA, whose plugin reaches the real one.
        const QByteArray server = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", "unix:/nonexistent/morvek-no-server");
        MvDispatch* control = nullptr;
        QCOMPARE(entry(MV_ABI_VERSION)->create_instance(mp3play::members::ClassId, &control),
                 MV_S_OK);
        Hang hang(serverPid());
        QVERIFY(hang.stop());
        const std::u16string path = platform::text::decodePath(bytes(tone_));
        const std::u16string none;
        MvVariant args[2]{};
        for (int i = 0; i < 2; ++i) {
            const std::u16string& text = i == 0 ? path : none;
            args[i].type = MV_VT_BSTR;
            args[i].value.str.chars = reinterpret_cast<const uint16_t*>(text.data());
            args[i].value.str.length = static_cast<uint32_t>(text.size());
        }
        MvVariant result{};
        QCOMPARE(control->vtbl->invoke(control, mp3play::members::OpenFile, args, 2, &result, -1),
                 MV_S_OK);
        QCOMPARE(result.value.i4, 0);
        QCOMPARE(control->vtbl->invoke(control, mp3play::members::Play, nullptr, 0, &result, -1),
                 MV_S_OK);
        sleepMs(500); // the audio thread is inside ALSA, waiting on the server

        const auto releasing = std::chrono::steady_clock::now();
        control->vtbl->release(control);
        const double ms = hardening::msSince(releasing);
        qInfo("released in %.1f ms", ms);
        QVERIFY2(ms < 1000, qPrintable(QStringLiteral("released in %1 ms").arg(ms)));
        dlclose(library);
        QVERIFY2(mapped(module), "the module stays mapped while its thread runs");
        hang.release();
        qputenv("PULSE_SERVER", server);
        sleepMs(1500); // the thread goes on in the module's code and ends
    }
};

QTEST_GUILESS_MAIN(HungServerTest)
#include "HungServerTest.moc"
