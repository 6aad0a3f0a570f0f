#pragma once

#include <stdexcept>
#include <vector>

#include <QString>

#include "core/app_directories.h"
#include "core/instant.h"
#include "core/json.h"
#include "services/support/telemetry_redactor.h"

namespace lagwarden {

class Clock;

// A bundle could not be written. Its message is the text the controller shows.
class SupportBundleException : public std::runtime_error {
public:
    explicit SupportBundleException(const QString &message)
        : std::runtime_error(message.toStdString())
    {
    }
    QString message() const { return QString::fromUtf8(what()); }
};

struct SupportBundle {
    QString path;
};

// The system the bundle describes; forThisProcess reads it, tests give fixed values.
struct SupportBundlePlatform {
    QString version; // the operating system's version text
    QString locale; // the process locale's name, "en_US"
    int numberOfProcessors = 1;

    static SupportBundlePlatform forThisProcess();
};

// What the caller hands in: the controller's own state at the moment of the export.
struct SupportBundleInputs {
    QString version;
    QString buildNumber;
    QString lastError; // empty: none
    // Newest first, each {"type", "result", "startedAt", "durationMs", "errorCode", "errorMessage"}.
    std::vector<Json> operations;
    // Result summaries in history order.
    std::vector<Json> results;
    Json settings = Json::object();
    bool diagnosticsEnabled = true;
};

// Writes a support bundle: a redacted JSON snapshot of the app's state that the user can attach to an
// e-mail or that the uploader sends to support. Everything that came from the user or the machine goes
// through the redactor, and the bundle names no installation, so nothing in it identifies the user. Made by
// the controller's composition and called by the controller only.
class SupportBundleService {
public:
    static constexpr int operationLimit = 100;
    static constexpr int resultLimit = 20;

    SupportBundleService(AppDirectories directories, const Clock &clock, TelemetryRedactor redactor,
        SupportBundlePlatform platform = SupportBundlePlatform::forThisProcess());

    // Writes "lagwarden-support-<stamp>.json" where the reports are exported (downloads, else documents; a
    // temporary file, synced, renamed over it) and gives its path: the user's file to attach, which "Delete
    // all app data" leaves alone. Takes the first operationLimit records and resultLimit results. Throws
    // SupportBundleException when the file cannot be written; no file is left under either name then.
    SupportBundle write(const SupportBundleInputs &inputs) const;

private:
    Json _bundle(const SupportBundleInputs &inputs, Instant now) const;

    AppDirectories _directories;
    const Clock &_clock;
    TelemetryRedactor _redactor;
    SupportBundlePlatform _platform;
};

} // namespace lagwarden
