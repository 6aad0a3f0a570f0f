#include "models/assistant/ai_host_fix.h"

#include <QSet>

namespace lagwarden {

const QStringList &aiHostFixOperationIds()
{
    static const QStringList ids { QStringLiteral("win-tcp-autotuning"), QStringLiteral("win-rss"),
        QStringLiteral("win-nic-power-off"), QStringLiteral("win-eee"), QStringLiteral("macos-flush-dns"),
        QStringLiteral("macos-renew-dhcp"), QStringLiteral("macos-dns-servers") };
    return ids;
}

QList<AiHostFix> parseHostFixes(const Json &value)
{
    QList<AiHostFix> fixes;
    if (!value.is_array())
        return fixes;
    QSet<QString> taken;
    for (const Json &entry : value) {
        const std::optional<QString> id = json::readString(entry, "operationId");
        const std::optional<QString> rationale = json::readString(entry, "rationale");
        if (!id || !rationale)
            continue;
        const QString trimmed = rationale->trimmed();
        if (!aiHostFixOperationIds().contains(*id) || taken.contains(*id) || trimmed.isEmpty())
            continue;
        taken.insert(*id);
        fixes.append({ *id, trimmed });
    }
    return fixes;
}

} // namespace lagwarden
