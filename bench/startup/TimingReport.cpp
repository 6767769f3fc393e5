/*
 * Prints the timing results: printRound writes one line for a round, and printTimingReport reduces
 * all rounds to medians and sets this player against the other subjects. Table and comparisons
 * both get their numbers through med, which selects a Round field by member pointer. Subjects are
 * looked up by name, so the names written out here must stay equal to those in the subject list.
 */
#include "TimingReport.h"

#include "Format.h"

#include <cstdio>

namespace morvek::bench {

namespace {

// A subject without rounds, such as one left out by BENCH_ONLY, hands median an empty list. Values
// that were not measured go in as NAN; nothing is filtered here.
double med(const RoundsBySubject& rounds, const std::string& who, double Round::*field) {
    std::vector<double> v;
    if (const auto it = rounds.find(who); it != rounds.end())
        for (const Round& r : it->second)
            v.push_back(r.*field);
    return median(v);
}

} // namespace

void printRound(int round, const Subject& s, const Round& r) {
    std::printf("  round %d %-15s audio %s window %s cpu/min %s wake %s/%s (cpu s:%s)\n", round,
                s.name.c_str(), ms(r.firstAudio).c_str(), ms(r.firstWindow).c_str(),
                num(r.cpuPerMinute, " s").c_str(), num(r.wakePlaying).c_str(),
                num(r.wakeStopped).c_str(), r.cpuByProcess.c_str());
    // Shows the line at once even when stdout is a pipe or a file, which would otherwise hold it
    // back in a buffer.
    std::fflush(stdout);
}

void printTimingReport(const std::vector<Subject>& subjects, const RoundsBySubject& rounds) {
    // Read from the first subject in the map, so the heading relies on all subjects having the
    // same number of rounds.
    const std::size_t n = rounds.empty() ? 0 : rounds.begin()->second.size();
    std::printf("\nMedians of %zu rounds\n", n);
    std::printf("%-16s %12s %12s %12s %14s %12s\n", "", "first audio", "first window", "CPU s/min",
                "wake/s playing", "wake/s stop");
    // The strings from ms and num are temporaries that live until the whole printf call is done,
    // so their c_str() pointers stay valid for it.
    for (const Subject& s : subjects)
        std::printf("%-16s %12s %12s %12s %14s %12s\n", s.name.c_str(),
                    ms(med(rounds, s.name, &Round::firstAudio)).c_str(),
                    ms(med(rounds, s.name, &Round::firstWindow)).c_str(),
                    num(med(rounds, s.name, &Round::cpuPerMinute)).c_str(),
                    num(med(rounds, s.name, &Round::wakePlaying)).c_str(),
                    num(med(rounds, s.name, &Round::wakeStopped)).c_str());

    auto us = [&](double Round::*field) {
        return med(rounds, "this player", field);
    };
    auto peer = [&](const char* who, double Round::*field) {
        return med(rounds, who, field);
    };
    // The medians are taken separately and not paired by round: values of 1, 2, 9 here and 1, 4, 3
    // for a peer pass on 2 and 3.
    std::printf("\nThis player against its peers\n");
    std::printf("  first audio / Audacious's:          %s\n",
                ratio(us(&Round::firstAudio), peer("Audacious", &Round::firstAudio), 0.6).c_str());
    std::printf("  first audio / mpg123's:             %s\n",
                plainRatio(us(&Round::firstAudio), peer("mpg123", &Round::firstAudio)).c_str());
    // afterExec is in seconds, so 0.040 is the 40 ms in the text: 0.038 meets it and 0.041 does
    // not. A NAN compares false, so a missing measurement cannot meet the limit.
    std::printf("  first audio after its own start:    %s (<= 40 ms %s)\n",
                ms(us(&Round::afterExec)).c_str(), verdict(us(&Round::afterExec) <= 0.040));
    std::printf(
        "  CPU per minute / mpg123's:          %s\n",
        ratio(us(&Round::cpuPerMinute), peer("mpg123", &Round::cpuPerMinute), 1.25).c_str());
    std::printf(
        "  CPU per minute / Audacious's:       %s\n",
        plainRatio(us(&Round::cpuPerMinute), peer("Audacious", &Round::cpuPerMinute)).c_str());
    std::printf("  wake-ups playing / mpg123's:        %s\n",
                ratio(us(&Round::wakePlaying), peer("mpg123", &Round::wakePlaying), 2).c_str());
    std::printf(
        "  wake-ups playing / Audacious's:     %s\n",
        plainRatio(us(&Round::wakePlaying), peer("Audacious", &Round::wakePlaying)).c_str());
    // Already a rate per second, so it is compared with 40 as it stands; here too a NAN gives
    // false.
    std::printf("  wake-ups stopped:                   %s/s (<= 40 %s)\n",
                num(us(&Round::wakeStopped)).c_str(), verdict(us(&Round::wakeStopped) <= 40));
    std::printf(
        "  first window / the bare window's:   %s\n",
        plainRatio(us(&Round::firstWindow), peer("bare Qt window", &Round::firstWindow)).c_str());
    std::printf(
        "  first window / Audacious's:         %s\n",
        plainRatio(us(&Round::firstWindow), peer("Audacious", &Round::firstWindow)).c_str());
    std::fflush(stdout);
}

} // namespace morvek::bench
