#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "core/instant.h"
#include "core/json.h"

namespace lagwarden {

// One result shared in a workspace, as the account status lists it.
struct WorkspaceResultSummary {
    Instant createdAt;
    double downloadMbps = 0.0;
    std::optional<double> latencyMs;
    std::optional<QString> bufferbloatGrade;

    // None without an "id" text, a "createdAt" that parses as ISO-8601 and a numeric "downloadMbps", or
    // when "uploadMbps" or "packetLossPercent" is there but no number.
    static std::optional<WorkspaceResultSummary> fromJson(const Json &json);
    friend bool operator==(const WorkspaceResultSummary &, const WorkspaceResultSummary &) = default;
};

// One workspace of the linked account.
struct AccountWorkspace {
    QString id;
    QString kind = QStringLiteral("household");
    QString name = QStringLiteral("Workspace");
    QString role = QStringLiteral("member");
    int seatsUsed = 0;
    int seatLimit = 1;
    bool isActiveInstallation = false; // this installation shares its results here
    int sharedResults = 0;
    QList<WorkspaceResultSummary> recentResults;

    // Each field falls back on its own; none for a non-object, an empty or missing id, or a
    // "latestResultAt" that is there but no text.
    static std::optional<AccountWorkspace> fromJson(const Json &json);
    friend bool operator==(const AccountWorkspace &, const AccountWorkspace &) = default;
};

} // namespace lagwarden
