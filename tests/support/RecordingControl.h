#pragma once

#include "mp3play/Members.h"
#include "platform/com/Dispatch.h"
#include "platform/errors/Error.h"

#include <QStringList>
#include <map>
#include <memory>

// A stand-in for the playback control that records every call by name, in
// order, and answers with what the test set. It only serves tests of the
// order of a handler's steps; the real control has tests of its own.
class RecordingControl : public platform::com::Dispatch {
public:
    struct Log {
        QStringList calls;
        std::map<int, platform::com::Variant> results; // by dispatch id
        std::map<int, platform::Error> failures;       // by dispatch id
        // What PlayState answers unless the test set a result: followed
        // from the calls as the control's state follows them.
        std::int32_t state = mp3play::members::play_state::NoFile;
    };

    explicit RecordingControl(std::shared_ptr<Log> log) : log_(std::move(log)) {}

    platform::com::Variant invoke(int dispid,
                                  const std::vector<platform::com::Variant>& args) override {
        QString call = name(dispid);
        if (!args.empty()) {
            QStringList texts;
            for (const auto& a : args)
                texts << a.toText();
            call += QLatin1Char('(') + texts.join(QLatin1Char(',')) + QLatin1Char(')');
        }
        log_->calls << call;
        if (auto f = log_->failures.find(dispid); f != log_->failures.end())
            throw f->second;
        platform::com::Variant result = defaultResult(dispid);
        if (auto r = log_->results.find(dispid); r != log_->results.end())
            result = r->second;
        follow(dispid, result);
        return result;
    }

    static QString name(int dispid) {
        const std::string_view known = mp3play::members::nameOf(dispid);
        return known.empty() ? QStringLiteral("dispid%1").arg(dispid)
                             : QString::fromLatin1(known.data(), qsizetype(known.size()));
    }

private:
    void follow(int dispid, const platform::com::Variant& result) {
        namespace state = mp3play::members::play_state;
        std::int32_t& now = log_->state;
        switch (dispid) {
        case mp3play::members::OpenFile:
            now = result == platform::com::Variant(std::int32_t{0}) ? state::NotPlaying
                                                                    : state::NoFile;
            break;
        case mp3play::members::Play:
            if (now != state::NoFile)
                now = state::Playing;
            break;
        case mp3play::members::Pause:
            if (now == state::Playing || now == state::Paused)
                now = now == state::Playing ? state::Paused : state::Playing;
            break;
        case mp3play::members::Stop:
            if (now != state::NoFile)
                now = state::NotPlaying;
            break;
        case mp3play::members::CloseFile:
            now = state::NoFile;
            break;
        default:
            break;
        }
    }

    platform::com::Variant defaultResult(int dispid) const {
        switch (dispid) {
        case mp3play::members::OpenFile:
            return std::int32_t{0};
        case mp3play::members::LengthSeconds:
            return 0.0;
        case mp3play::members::ArtistText:
        case mp3play::members::TitleText:
        case mp3play::members::ExtraTagText:
        case mp3play::members::AlbumText:
            return QString();
        case mp3play::members::PlayState:
            return log_->state;
        default:
            return {};
        }
    }

    std::shared_ptr<Log> log_;
};

// A factory for Form1 that hands it a recording control sharing `log`.
inline auto recordingFactory(const std::shared_ptr<RecordingControl::Log>& log) {
    return [log]() -> std::unique_ptr<platform::com::Dispatch> {
        return std::make_unique<RecordingControl>(log);
    };
}
