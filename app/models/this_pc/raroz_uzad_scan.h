#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include "core/enum_names.h"
#include "core/instant.h"
#include "core/json.h"
#include "models/home/connection_test_result.h"
#include "models/investigate/network_diagnostics.h"

namespace lagwarden {

enum class RarozUzadCheckStatus { completed, unavailable, failed };
enum class RarozUzadFindingSeverity { info, advisory, critical };
// Every scan is `notRun`; the other values come only from stored results.
enum class RarozUzadVerificationStatus { notRun, pending, verified, inconclusive };

// Stored by name ("completed", "critical", "notRun", ...).
constexpr auto enumNames(RarozUzadCheckStatus)
{
    return std::to_array<EnumName<RarozUzadCheckStatus>>({
        { RarozUzadCheckStatus::completed, "completed" },
        { RarozUzadCheckStatus::unavailable, "unavailable" },
        { RarozUzadCheckStatus::failed, "failed" },
    });
}
constexpr auto enumNames(RarozUzadFindingSeverity)
{
    return std::to_array<EnumName<RarozUzadFindingSeverity>>({
        { RarozUzadFindingSeverity::info, "info" },
        { RarozUzadFindingSeverity::advisory, "advisory" },
        { RarozUzadFindingSeverity::critical, "critical" },
    });
}
constexpr auto enumNames(RarozUzadVerificationStatus)
{
    return std::to_array<EnumName<RarozUzadVerificationStatus>>({
        { RarozUzadVerificationStatus::notRun, "notRun" },
        { RarozUzadVerificationStatus::pending, "pending" },
        { RarozUzadVerificationStatus::verified, "verified" },
        { RarozUzadVerificationStatus::inconclusive, "inconclusive" },
    });
}

// One check of a check-up. Label and message are texts in the language of the scan, stored resolved.
struct RarozUzadCheck {
    QString id;
    QString label;
    RarozUzadCheckStatus status = RarozUzadCheckStatus::failed;
    QString message;

    Json toJson() const;
    friend bool operator==(const RarozUzadCheck &, const RarozUzadCheck &) = default;
};

struct RarozUzadFinding {
    QString id;
    QString title;
    QString summary;
    QString recommendation;
    RarozUzadFindingSeverity severity = RarozUzadFindingSeverity::info;
    int confidence = 0; // percent
    QStringList evidence;

    Json toJson() const;
    friend bool operator==(const RarozUzadFinding &, const RarozUzadFinding &) = default;
};

// One check-up: the connection-test result it used, the diagnostics it ran, and what it made of them. The
// controller keeps the last one in "app-state.json" under "lastRarozUzadScan".
struct RarozUzadScanResult {
    Instant timestamp; // the scan's start; written as local time
    std::optional<ConnectionTestResult> connectionTest;
    std::optional<NetworkDiagnostics> diagnostics;
    QList<RarozUzadCheck> checks;
    QList<RarozUzadFinding> findings;
    int overallConfidence = 0; // 0..100
    QString recommendation;
    RarozUzadVerificationStatus verificationStatus = RarozUzadVerificationStatus::notRun;
    QString verificationMessage;

    bool hasFailedChecks() const;
    bool hasUnavailableChecks() const;

    Json toJson() const;
    // Missing keys take their defaults and unknown names their fallbacks; throws JsonReadError for
    // anything but an object, a "timestamp" that is not a date-time text, and a value of the wrong kind
    // anywhere (a number where a text belongs, a list entry that is not an object).
    static RarozUzadScanResult fromJson(const Json &json);
    // fromJson without the exception: no value for a record that does not read.
    static std::optional<RarozUzadScanResult> tryFromJson(const Json &json);

    friend bool operator==(const RarozUzadScanResult &, const RarozUzadScanResult &) = default;
};

} // namespace lagwarden
