// The kill loop of the settings tests. For each round it forks a writer that replaces every small settings
// file through its own store, over and over, kills it with SIGKILL as soon as the writes are under way, and
// reads what the writer left. It prints one line per file, "<name> <rounds after which it did not read as
// a value written>", and exits 0. Arguments: the application-support folder and the number of rounds.
//
// The forking process itself starts no thread and no Qt application, so that each writer begins as a
// process of its own would.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include "core/app_directories.h"
#include "core/async.h"
#include "core/atomic_file.h"
#include "services/gaming/game_endpoint_consent_store.h"
#include "services/settings/admin_launch_preference_store.h"
#include "services/settings/consent_file.h"
#include "services/settings/machine_consent_store.h"
#include "services/settings/telemetry_preference_store.h"
#include "state/settings/language_preference.h"
#include "support/fake_clock.h"

namespace {

using namespace lagwarden;

// Writes every file once per round, both values in turn, for ever; after `readyAfter` rounds it writes
// one byte to `ready`.
QCoro::Task<void> writeForever(AppDirectories directories, int readyAfter, int ready)
{
    const test::FakeClock clock;
    FileTelemetryPreferenceStore telemetry(directories, QStringLiteral("telemetry-preference.json"), true, clock);
    FileTelemetryPreferenceStore sharing(directories, QStringLiteral("performance-sharing.json"), false, clock);
    FileTelemetryPreferenceStore ports(directories, QStringLiteral("game-port-sharing.json"), true, clock);
    FileAdminLaunchPreferenceStore admin(directories, clock);
    FileMachineConsentStore systemLog(directories, MachineCapability::systemEventLog, clock);
    FileMachineConsentStore networkStack(directories, MachineCapability::networkStackStatus, clock);
    FileGameEndpointConsentStore gameEndpoints(directories, clock);
    LanguagePreference language(directories, clock);
    co_await language.load();
    for (int round = 0;; ++round) {
        const bool on = round % 2 == 1;
        co_await telemetry.setEnabled(on);
        co_await sharing.setEnabled(on);
        co_await ports.setEnabled(on);
        co_await admin.setEnabled(on);
        co_await systemLog.write(on ? MachineConsent::granted : MachineConsent::denied);
        co_await networkStack.write(on ? MachineConsent::granted : MachineConsent::denied);
        try {
            co_await gameEndpoints.write(on ? GameEndpointConsent::granted : GameEndpointConsent::denied);
            co_await language.select(on ? QStringLiteral("de") : QStringLiteral("fr"));
        } catch (const StoreError &) {
            // The next round tries again.
        }
        if (round == readyAfter) {
            const char byte = 'r';
            [[maybe_unused]] const ssize_t written = ::write(ready, &byte, 1);
        }
    }
}

[[noreturn]] void runWriter(const AppDirectories &directories, int readyAfter, int ready)
{
    int argc = 1;
    char name[] = "settings_file_writer";
    char *argv[] = { name, nullptr };
    QCoreApplication app(argc, argv);
    QTimer::singleShot(0, &app, [&directories, readyAfter, ready] {
        detach(writeForever(directories, readyAfter, ready), QStringLiteral("settings writer"));
    });
    app.exec();
    std::_Exit(0);
}

bool isOnOff(const JsonFileRead &file)
{
    return file.status == FileReadStatus::ok && json::readBool(file.value, "enabled").has_value();
}

bool isConsent(const JsonFileRead &file)
{
    const std::optional<QString> name = consentNameOf(file);
    return name == u"granted" || name == u"denied";
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    const QString support = QString::fromLocal8Bit(argv[1]);
    const AppDirectories directories(support, support, support, support);
    const int rounds = std::atoi(argv[2]);
    const std::vector<std::pair<QString, std::function<bool(const JsonFileRead &)>>> files {
        { QStringLiteral("telemetry-preference.json"), isOnOff },
        { QStringLiteral("performance-sharing.json"), isOnOff },
        { QStringLiteral("game-port-sharing.json"), isOnOff },
        { QStringLiteral("run-as-admin.json"), isOnOff },
        { QStringLiteral("system-event-log-consent.json"), isConsent },
        { QStringLiteral("network-stack-status-consent.json"), isConsent },
        { QString::fromLatin1(FileGameEndpointConsentStore::fileName), isConsent },
    };
    std::map<QString, int> unreadable;
    for (int round = 0; round < rounds; ++round) {
        int ready[2];
        if (::pipe(ready) != 0)
            return 3;
        const pid_t writer = ::fork();
        if (writer < 0)
            return 3;
        if (writer == 0) {
            ::close(ready[0]);
            runWriter(directories, round % 2, ready[1]);
        }
        ::close(ready[1]);
        char byte = 0;
        const bool started = ::read(ready[0], &byte, 1) == 1;
        ::kill(writer, SIGKILL);
        int status = 0;
        ::waitpid(writer, &status, 0);
        ::close(ready[0]);
        if (!started)
            return 4;
        for (const auto &[name, readable] : files) {
            if (!readable(readJsonFile(directories.supportFile(name))))
                ++unreadable[name];
        }
        QFile language(directories.supportFile(QStringLiteral("language-preference.txt")));
        const QByteArray code = language.open(QIODevice::ReadOnly) ? language.readAll().trimmed() : QByteArray();
        if (code != "de" && code != "fr")
            ++unreadable[QStringLiteral("language-preference.txt")];
    }
    for (const auto &[name, readable] : files)
        std::printf("%s %d\n", qPrintable(name), unreadable[name]);
    std::printf("language-preference.txt %d\n", unreadable[QStringLiteral("language-preference.txt")]);
    return 0;
}
