#include <stdexcept>

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include "core/async.h"
#include "host/application_main.h"
#include "host/single_instance.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

// The program itself, on the offscreen platform, with its runtime and home folders in a temporary one.
class ProgramTest : public ::testing::Test {
protected:
    void start(QProcess &program, const QStringList &arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(LAGWARDEN_PROGRAM), arguments);
        ASSERT_TRUE(program.waitForStarted(10000));
    }

    bool listening() const { return QFileInfo::exists(runtime.filePath(QStringLiteral("lagwarden.socket"))); }

    QTemporaryDir runtime;
    QTemporaryDir home;
};

TEST_F(ProgramTest, AStartAtLoginRunsAndALaterStartLeavesItToTheRunningOne)
{
    QProcess first;
    start(first, { QStringLiteral("--launched-at-login") });
    ASSERT_TRUE(test::spinUntil([&] { return listening(); }, std::chrono::seconds(30)));
    EXPECT_EQ(first.state(), QProcess::Running);

    QProcess second;
    start(second, {});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);

    // A program that dies leaves its lock and socket behind; the next start takes them over.
    first.kill();
    ASSERT_TRUE(first.waitForFinished(30000));
    SingleInstance next(runtime.path());
    EXPECT_TRUE(next.claim());
}

// A start that ends when `done` is set, and then fails when `fails`.
QCoro::Task<void> startUntil(Completion<void> done, bool fails)
{
    co_await done.wait();
    if (fails)
        throw std::runtime_error("the start failed");
}

TEST(ShowOnceStarted, ShowsTheWindowOnlyOnceAppsStartHasEndedHoweverItEnds)
{
    // Shown before, the window would be mapped empty while App builds its first screen.
    for (const bool fails : { false, true }) {
        SCOPED_TRACE(fails ? "a start that fails" : "a start");
        QWidget window;
        Completion<void> done;
        QCoro::Task<void> showing = showOnceStarted(&window, startUntil(done, fails));
        QCoreApplication::processEvents();
        EXPECT_FALSE(window.isVisible());
        done.set();
        if (fails) {
            EXPECT_THROW(test::waitFor(std::move(showing)), std::runtime_error);
        } else {
            test::waitFor(std::move(showing));
        }
        EXPECT_TRUE(window.isVisible());
    }
}

} // namespace
} // namespace lagwarden
