#include <QApplication>

#include <gtest/gtest.h>

#include "support/wait_for.h"

// Every test executable starts here: one QApplication on the offscreen platform for the whole run, so
// widgets, timers, sockets and coroutines have their event loop.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    const int result = RUN_ALL_TESTS();
    // Saves still being written when the last test ended would otherwise show as leaks.
    lagwarden::test::drainBackgroundWork();
    return result;
}
