#include "models/this_pc/suspendable_target.h"

#include <QSet>

namespace lagwarden {

namespace {

SuspendableTarget target(const char *id, const char *name, const char *description, SuspendTargetType type,
    QStringList names, SuspendCategory category)
{
    return SuspendableTarget { QString::fromUtf8(id), QString::fromUtf8(name), QString::fromUtf8(description), type,
        std::move(names), category };
}

QList<SuspendableTarget> makeCatalogue()
{
    using Type = SuspendTargetType;
    using Category = SuspendCategory;
    return {
        target("onedrive", "OneDrive", "Microsoft cloud file sync.", Type::process,
            { QStringLiteral("OneDrive"), QStringLiteral("OneDriveStandaloneUpdater") }, Category::cloudSync),
        target("dropbox", "Dropbox", "Dropbox cloud file sync.", Type::process,
            { QStringLiteral("Dropbox"), QStringLiteral("DropboxUpdate") }, Category::cloudSync),
        target("google-drive", "Google Drive", "Google Drive desktop sync.", Type::process,
            { QStringLiteral("GoogleDriveFS") }, Category::cloudSync),
        target("icloud", "iCloud", "Apple iCloud sync services.", Type::process,
            { QStringLiteral("iCloudServices"), QStringLiteral("iCloudDrive") }, Category::cloudSync),
        target("windows-update", "Windows Update", "Windows Update background downloads.", Type::service,
            { QStringLiteral("wuauserv") }, Category::windowsUpdate),
        target("bits", "BITS", "Background Intelligent Transfer Service.", Type::service, { QStringLiteral("BITS") },
            Category::windowsUpdate),
        target("delivery-opt", "Delivery Optimization", "Windows peer-to-peer update delivery.", Type::service,
            { QStringLiteral("DoSvc") }, Category::windowsUpdate),
        target("teams", "Microsoft Teams", "Teams background activity.", Type::process,
            { QStringLiteral("Teams"), QStringLiteral("ms-teams") }, Category::communication),
        target("slack", "Slack", "Slack desktop background activity.", Type::process, { QStringLiteral("slack") },
            Category::communication),
        target("steam-web", "Steam Background", "Steam WebHelper background downloads.", Type::process,
            { QStringLiteral("steamwebhelper") }, Category::gamePlatform),
        target("epic-web", "Epic Games Background", "Epic Games Launcher background activity.", Type::process,
            { QStringLiteral("EpicWebHelper") }, Category::gamePlatform),
        target("windows-search", "Windows Search", "Windows Search indexer.", Type::service,
            { QStringLiteral("WSearch") }, Category::searchIndexing),
    };
}

} // namespace

const QList<SuspendableTarget> &suspendableTargets()
{
    static const QList<SuspendableTarget> catalogue = makeCatalogue();
    return catalogue;
}

QList<SuspendableTarget> runningSuspendableTargets(const QList<RunningProcess> &processes)
{
    QSet<QString> running;
    for (const RunningProcess &process : processes)
        running.insert(process.name.toLower());
    QList<SuspendableTarget> found;
    for (const SuspendableTarget &target : suspendableTargets())
        for (const QString &name : target.processNames)
            if (running.contains(name.toLower())) {
                found.append(target);
                break;
            }
    return found;
}

} // namespace lagwarden
