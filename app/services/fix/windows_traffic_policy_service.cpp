#include "services/fix/windows_traffic_policy_service.h"

#include <QRegularExpression>

#include "core/atomic_file.h"
#include "services/fix/windows_helper_client.h"

namespace lagwarden {

namespace {

OwnedTrafficPolicy readPolicy(const Json &entry)
{
    static const QRegularExpression namePattern(
        QStringLiteral("^lagwarden-adaptive-[0-9a-f]{32}$"), QRegularExpression::CaseInsensitiveOption);
    const auto name = json::readString(entry, "name");
    const auto executable = json::readString(entry, "executable");
    if (!name || !namePattern.match(*name).hasMatch() || !executable)
        throw TrafficJournalError();
    OwnedTrafficPolicy policy;
    policy.name = *name;
    try {
        policy.executable = validateApplication(*executable);
    } catch (const ApplicationNameError &) {
        throw TrafficJournalError();
    }
    // Each present value must be a whole number in its range; at least one must be present.
    if (entry.contains("dscp")) {
        const auto dscp = json::readInt(entry, "dscp");
        if (!dscp || *dscp < 0 || *dscp > 63)
            throw TrafficJournalError();
        policy.dscp = int(*dscp);
    }
    if (entry.contains("uploadBitsPerSecond")) {
        const auto rate = json::readInt(entry, "uploadBitsPerSecond");
        if (!rate || *rate < 64'000 || *rate > 10'000'000'000)
            throw TrafficJournalError();
        policy.uploadBitsPerSecond = *rate;
    }
    if (!policy.dscp && !policy.uploadBitsPerSecond)
        throw TrafficJournalError();
    return policy;
}

} // namespace

ApplicationNameError::ApplicationNameError()
    : std::runtime_error("Enter an executable name such as game.exe; paths and wildcards are not supported.")
{
}

QString validateApplication(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[a-zA-Z0-9][a-zA-Z0-9 ._-]{0,95}\\.exe$"), QRegularExpression::CaseInsensitiveOption);
    const QString trimmed = text.trimmed();
    if (!pattern.match(trimmed).hasMatch() || trimmed.contains(QLatin1String("..")))
        throw ApplicationNameError();
    return trimmed.toLower();
}

TrafficJournalError::TrafficJournalError()
    : std::runtime_error("The traffic recovery journal cannot be read.")
{
}

WindowsTrafficPolicyService::WindowsTrafficPolicyService(const WindowsHelperClient &helper, AppDirectories directories)
    : _helper(helper)
    , _directories(std::move(directories))
{
}

QCoro::Task<QList<OwnedTrafficPolicy>> WindowsTrafficPolicyService::pendingRecovery() const
{
    const QString folder = _directories.lagwardenFolder();
    ensureFolder(folder);
    const JsonFileRead read = readJsonFile(_directories.lagwardenFile(journalName));
    QList<OwnedTrafficPolicy> policies;
    if (read.status == FileReadStatus::missing)
        co_return policies;
    if (read.status != FileReadStatus::ok || json::readInt(read.value, "version") != 1)
        throw TrafficJournalError();
    const Json *entries = json::readArray(read.value, "policies");
    if (!entries)
        throw TrafficJournalError();
    for (const Json &entry : *entries)
        policies.append(readPolicy(entry));
    co_return policies;
}

} // namespace lagwarden
