#include "models/ai_host_fix.h"

namespace lagwarden {

const QStringList &aiHostFixOperationIds()
{
    static const QStringList ids { QStringLiteral("win-tcp-autotuning"), QStringLiteral("win-rss"),
        QStringLiteral("win-nic-power-off"), QStringLiteral("win-eee"), QStringLiteral("macos-flush-dns"),
        QStringLiteral("macos-renew-dhcp"), QStringLiteral("macos-dns-servers") };
    return ids;
}

} // namespace lagwarden
