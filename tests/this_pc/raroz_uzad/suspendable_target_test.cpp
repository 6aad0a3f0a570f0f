#include <gtest/gtest.h>

#include "models/this_pc/suspendable_target.h"

namespace lagwarden {
namespace {

QStringList ids(const QList<SuspendableTarget> &targets)
{
    QStringList list;
    for (const SuspendableTarget &target : targets)
        list.append(target.id);
    return list;
}

RunningProcess process(const char *name)
{
    return { QString::fromUtf8(name), 100 };
}

TEST(SuspendableTargets, KeepsTheTwelveAppsInTheirOrder)
{
    EXPECT_EQ(ids(suspendableTargets()).join(QLatin1Char(',')),
        QStringLiteral("onedrive,dropbox,google-drive,icloud,windows-update,bits,delivery-opt,teams,slack,steam-web,"
                       "epic-web,windows-search"));
    const SuspendableTarget &search = suspendableTargets().last();
    EXPECT_EQ(search.type, SuspendTargetType::service);
    EXPECT_EQ(search.category, SuspendCategory::searchIndexing);
    EXPECT_EQ(search.processNames, QStringList { QStringLiteral("WSearch") });
    EXPECT_EQ(suspendableTargets()[1].displayName, QStringLiteral("Dropbox"));
    EXPECT_EQ(suspendableTargets()[1].description, QStringLiteral("Dropbox cloud file sync."));
}

TEST(SuspendableTargets, FindsTheRunningOnesIgnoringCaseInCatalogueOrder)
{
    struct Case {
        QList<RunningProcess> processes;
        QStringList running;
    };
    const Case cases[] = {
        { {}, {} },
        { { process("dropbox") }, { QStringLiteral("dropbox") } },
        { { process("Slack"), process("DROPBOXUPDATE"), process("launchd"), process("onedrive") },
            { QStringLiteral("onedrive"), QStringLiteral("dropbox"), QStringLiteral("slack") } },
        // Both names of one app give it once.
        { { process("Teams"), process("ms-teams") }, { QStringLiteral("teams") } },
        // A name is matched whole, not as a part.
        { { process("Dropbox Helper"), process("slackd") }, {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.running.join(QLatin1Char(',')).toStdString());
        EXPECT_EQ(ids(runningSuspendableTargets(c.processes)), c.running);
    }
}

} // namespace
} // namespace lagwarden
