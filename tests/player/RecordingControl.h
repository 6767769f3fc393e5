#pragma once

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
        if (auto r = log_->results.find(dispid); r != log_->results.end())
            return r->second;
        return defaultResult(dispid);
    }

    static QString name(int dispid) {
        switch (dispid) {
        case 17:
            return QStringLiteral("OpenFile");
        case 18:
            return QStringLiteral("Play");
        case 19:
            return QStringLiteral("Pause");
        case 21:
            return QStringLiteral("Stop");
        case 22:
            return QStringLiteral("CloseFile");
        case 37:
            return QStringLiteral("LengthSeconds");
        case 41:
            return QStringLiteral("ArtistText");
        case 44:
            return QStringLiteral("TitleText");
        case 46:
            return QStringLiteral("ExtraTagText");
        case 48:
            return QStringLiteral("AlbumText");
        default:
            return QStringLiteral("dispid%1").arg(dispid);
        }
    }

private:
    static platform::com::Variant defaultResult(int dispid) {
        switch (dispid) {
        case 17:
            return std::int32_t{0};
        case 37:
            return 0.0;
        case 41:
        case 44:
        case 46:
        case 48:
            return QString();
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
