#ifdef LAGWARDEN_SCREEN_TESTS
#include <QApplication>
#else
#include <QCoreApplication>
#endif

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/file.h>

#include <gtest/gtest.h>

#include "support/network_test_bed.h"
#include "support/wait_for.h"

// OpenSSL keeps an error state per thread and frees it in the thread's exit handlers, which run after
// QThread::wait has returned: when a test process ends just then (Qt's HTTP thread after a TLS exchange),
// the leak check finds that state half torn down. libcrypto has no frame pointers, so its allocations show
// only as CRYPTO_zalloc, and the library is all a suppression can name; nothing here calls it but Qt.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libcrypto.so\n";
}

namespace {

// Takes, for the life of the process, each lock named in LAGWARDEN_TEST_LOCKS (comma-separated) on a file
// every test run on this machine shares, waiting for a holder in another run to end: CTest's RESOURCE_LOCK
// keeps the holders of one run apart, this keeps them apart from those of a second suite beside it. The
// files are the machine's, not the run's temporary folder. Children never inherit the descriptors.
void takeMachineLocks()
{
    const QString names = qEnvironmentVariable("LAGWARDEN_TEST_LOCKS");
    for (const QString &name : names.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QByteArray path = QStringLiteral("/tmp/lagwarden-test-lock.%1").arg(name).toLocal8Bit();
        const int descriptor = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (descriptor < 0) {
            std::fprintf(stderr, "test lock %s: cannot open %s\n", qPrintable(name), path.constData());
            continue;
        }
        while (::flock(descriptor, LOCK_EX) != 0 && errno == EINTR) { }
        // Left open: the lock holds until the process ends.
    }
}

} // namespace

// Every test executable starts here, with one application object for the whole run, so that timers,
// sockets and coroutines have their event loop: a QApplication for the tests of screens and of the host
// (built with LAGWARDEN_SCREEN_TESTS), a QCoreApplication for logic tests, which have no screen to show.
// The offscreen platform holds for the programs a test starts too.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The program started here, in process or as a child, pings the loopback for its live views, never
    // the public resolvers.
    qputenv("LAGWARDEN_LIVE_PING_ADDRESS", "127.0.0.1");
    ::testing::InitGoogleTest(&argc, argv);
#ifdef LAGWARDEN_SCREEN_TESTS
    QApplication application(argc, argv);
#else
    QCoreApplication application(argc, argv);
#endif
    // A child that the network test bed started inside a namespace runs its routine, not the tests.
    if (const auto code = lagwarden::test::runBedRoutineIfAsked())
        return *code;
    takeMachineLocks();
    const int result = RUN_ALL_TESTS();
    // Saves still being written when the last test ended would otherwise show as leaks.
    lagwarden::test::drainBackgroundWork();
    return result;
}
