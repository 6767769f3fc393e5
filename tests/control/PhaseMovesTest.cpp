// The audio thread's table of a Play's phases, walked pair by pair: every
// (phase, event) pair is looked up, in whatever build, and compared with
// where a Play must go. A row missing or sending a Play elsewhere fails
// here, though no test happens to drive the audio thread through it.

#include "mp3play/AudioPlayer.h"

#include <QTest>
#include <array>
#include <optional>

using mp3play::nextPhase;
using mp3play::Phase;
using mp3play::PhaseEvent;

namespace {

constexpr std::array Phases{Phase::Idle,    Phase::Buffering,       Phase::BufferingPaused,
                            Phase::Playing, Phase::Switching,       Phase::Ending,
                            Phase::Paused,  Phase::SwitchingPaused, Phase::EndingPaused};
constexpr std::array Events{PhaseEvent::Open,         PhaseEvent::Start,    PhaseEvent::Stop,
                            PhaseEvent::FormatChange, PhaseEvent::Switched, PhaseEvent::DecodeEnd,
                            PhaseEvent::Pause,        PhaseEvent::Rewind,   PhaseEvent::Resume};

// In the enums' order.
const char* name(Phase p) {
    static const char* const names[] = {"Idle",    "Buffering",       "BufferingPaused",
                                        "Playing", "Switching",       "Ending",
                                        "Paused",  "SwitchingPaused", "EndingPaused"};
    return names[static_cast<int>(p)];
}
const char* name(PhaseEvent e) {
    static const char* const names[] = {"Open",      "Start", "Stop",   "FormatChange", "Switched",
                                        "DecodeEnd", "Pause", "Rewind", "Resume"};
    return names[static_cast<int>(e)];
}

constexpr std::optional<Phase> None = std::nullopt;

// Where each event takes each phase, the events in the order of Events.
struct Row {
    Phase from;
    std::array<std::optional<Phase>, Events.size()> to;
};
// clang-format off
const Row Expected[] = {
    //                      Open              Start           Stop         FormatChange      Switched        DecodeEnd      Pause                   Rewind         Resume
    {Phase::Idle,           {Phase::Buffering, None,           Phase::Idle, None,             None,           None,          None,                   None,          None}},
    // Waiting for the reader's first frames, which give the format.
    {Phase::Buffering,      {None,             Phase::Playing, Phase::Idle, None,             None,           None,          Phase::BufferingPaused, None,          None}},
    {Phase::BufferingPaused,{None,             None,           Phase::Idle, None,             None,           None,          None,                   None,          Phase::Buffering}},
    {Phase::Playing,        {None,             None,           Phase::Idle, Phase::Switching, None,           Phase::Ending, Phase::Paused,          None,          None}},
    {Phase::Switching,      {None,             None,           Phase::Idle, None,             Phase::Playing, None,          Phase::SwitchingPaused, None,          None}},
    {Phase::Ending,         {None,             None,           Phase::Idle, None,             None,           None,          Phase::EndingPaused,    None,          None}},
    // A rewind replays what the output lost: paused still, and no longer
    // at the end. Not while switching: the decoder is past the change.
    {Phase::Paused,         {None,             None,           Phase::Idle, None,             None,           None,          None,                   Phase::Paused, Phase::Playing}},
    {Phase::SwitchingPaused,{None,             None,           Phase::Idle, None,             None,           None,          None,                   None,          Phase::Switching}},
    {Phase::EndingPaused,   {None,             None,           Phase::Idle, None,             None,           None,          None,                   Phase::Paused, Phase::Ending}},
};
// clang-format on

} // namespace

class PhaseMovesTest : public QObject {
    Q_OBJECT
private slots:
    void everyPairMovesWhereAPlayMust() {
        QCOMPARE(std::size(Expected), Phases.size());
        for (const Row& row : Expected)
            for (std::size_t e = 0; e < Events.size(); ++e) {
                const std::optional<Phase> got = nextPhase(row.from, Events[e]);
                QVERIFY2(got == row.to[e],
                         qPrintable(QStringLiteral("%1 on %2: table gives %3, a Play must go to %4")
                                        .arg(name(row.from), name(Events[e]),
                                             got ? name(*got) : "no move",
                                             row.to[e] ? name(*row.to[e]) : "no move")));
            }
    }
};

QTEST_GUILESS_MAIN(PhaseMovesTest)
#include "PhaseMovesTest.moc"
