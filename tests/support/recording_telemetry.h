#pragma once

#include <algorithm>
#include <optional>
#include <vector>

#include "services/support/app_telemetry_service.h"

namespace lagwarden::test {

// A telemetry sink that keeps every report in memory, as given (nothing is redacted), for tests of the
// code that reports.
class RecordingTelemetry final : public AppTelemetryService {
public:
    struct Event {
        QString name;
        Json properties;
        TelemetrySeverity severity = TelemetrySeverity::info;
    };
    struct Error {
        ReportedError error;
        std::optional<QString> stackTrace;
        bool fatal = false;
        Json context;
    };

    std::vector<Event> events;
    std::vector<Error> errors;
    bool enabled = true;

    int eventCount(QLatin1String name) const
    {
        return int(std::count_if(events.begin(), events.end(), [&](const Event &event) { return event.name == name; }));
    }
    // The newest event of that name; null when none was sent.
    const Event *lastEvent(QLatin1String name) const
    {
        const auto it
            = std::find_if(events.rbegin(), events.rend(), [&](const Event &event) { return event.name == name; });
        return it == events.rend() ? nullptr : &*it;
    }

    QCoro::Task<void> event(
        QString name, Json properties = Json::object(), TelemetrySeverity severity = TelemetrySeverity::info) override
    {
        events.push_back({ std::move(name), std::move(properties), severity });
        co_return;
    }
    QCoro::Task<void> error(ReportedError error, std::optional<QString> stackTrace = std::nullopt, bool fatal = false,
        Json context = Json::object()) override
    {
        errors.push_back({ std::move(error), std::move(stackTrace), fatal, std::move(context) });
        co_return;
    }
    QCoro::Task<bool> isEnabled() override { co_return bool(enabled); }
    QCoro::Task<void> setEnabled(bool value) override
    {
        enabled = value;
        co_return;
    }
};

} // namespace lagwarden::test
