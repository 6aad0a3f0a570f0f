#include "services/platform/system_tool_path.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "services/platform/desktop_command_runner.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;

TEST(SystemToolPath, FindsToolsInTheSystemFoldersOnly)
{
    // A program called "sh" first on the search path must not stand in for the system's.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile impostor(folder.filePath("sh"));
    ASSERT_TRUE(impostor.open(QIODevice::WriteOnly));
    impostor.write("#!/bin/true\n");
    impostor.close();
    impostor.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", folder.path().toLocal8Bit() + ":" + path);
    const QString sh = systemToolPath("sh");
    qputenv("PATH", path);

    EXPECT_TRUE(systemToolFolders().contains(sh.section('/', 0, -2))) << sh.toStdString();
    EXPECT_TRUE(sh.endsWith("/sh"));
    EXPECT_EQ(systemToolPath("sh"), sh);
}

TEST(SystemToolPath, AMissingToolRunsAsUnavailable)
{
    const QString path = systemToolPath("lagwarden-no-such-tool");
    EXPECT_EQ(path, "/usr/bin/lagwarden-no-such-tool");
    const ProcessDesktopCommandRunner runner;
    EXPECT_THROW(test::waitFor(runner.run(path, {}, 5s)), DesktopCommandUnavailable);
}

} // namespace
} // namespace lagwarden
