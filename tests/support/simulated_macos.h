#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include "services/platform/desktop_command_runner.h"
#include "support/fake_command_runner.h"

namespace lagwarden::test {

// One network service of the simulated machine, in service order.
struct SimulatedService {
    QString name;
    QString device; // the hardware port's device ("en0")
    bool enabled = true;
    QStringList dns; // empty: the service takes the resolvers it is given
};

// How the simulated administrator prompt answers one elevated call.
enum class SimulatedPrompt {
    approve, // the re-checks run, then the command
    decline, // "User canceled. (-128)"
    fail, // the script runner fails on its own
    hang, // never answered: the call runs into the caller's limit
};

// What a ping through one device (or the system's route, key "") receives: replies of five, and their
// average in ms.
struct SimulatedPing {
    int received = 5;
    double averageMs = 10.0;
};

// One re-check as the privileged shell would run it: the command line and the value it must still give.
struct SimulatedCheck {
    QStringList command; // executable first
    QString expected;

    friend bool operator==(const SimulatedCheck &, const SimulatedCheck &) = default;
};

// A macOS machine of our own for the macOS optimizer's tests: the network location, the service order, DNS
// servers per service, the delayed-acknowledgement value, ping times and the resolver check, answered as
// the system's tools print them.
//
// It never starts a shell or any program. An elevated call must be "/usr/bin/osascript" "-e" with exactly
// the script the optimizer builds: `do shell script "<literal>" with administrator privileges`, the
// literal holding re-checks (`value=$('…' '…') && /bin/test "$value" = '…'`) joined by " && " and one
// command of single-quoted words last. The simulator undoes the literal and the quoting, asks its
// prompt, runs each re-check on its own state (a mismatch fails the call before the command) and then the
// command. A script of any other shape, an unknown command or a change started without elevation fails
// the test.
class SimulatedMacos final : public DesktopCommandRunner {
public:
    SimulatedMacos();

    // The state; tests set and change it between calls.
    QString location = QStringLiteral("Automatic");
    // The device of the default route; none: no default route.
    std::optional<QString> defaultDevice = QStringLiteral("en0");
    QList<SimulatedService> services;
    QString delayedAck = QStringLiteral("3");
    // By device, "" for a ping without a device. A device without an entry gets no reply.
    QHash<QString, SimulatedPing> pings;
    // Whether 1.1.1.1 answers the resolver check with an address.
    bool resolverAnswers = true;
    // Answers of the next prompts, in turn; approve when none is left.
    QList<SimulatedPrompt> prompts;
    // Runs when a prompt is shown, before it is answered: a test changes the state "meanwhile" here.
    std::function<void()> onPrompt;
    // Runs after an approved elevated command changed the state: the system "moving on" at once.
    std::function<void()> afterChange;

    // What happened.
    int promptsShown = 0;
    // Every command an approved elevated call ran, executable first.
    QList<QStringList> changesRun;
    // The re-checks of every elevated call, as parsed.
    QList<QList<SimulatedCheck>> checksSeen;
    QList<FakeCommandCall> calls;

    // The tools' outputs for the current state.
    QString serviceOrderOutput() const;
    QString dnsOutput(const QString &service) const;
    SimulatedService *service(const QString &name);

    QCoro::Task<DesktopCommandResult> run(
        QString executable, QStringList arguments, std::chrono::milliseconds timeout) const override;

private:
    // A read or a change on the state; none for a command this machine does not know.
    std::optional<DesktopCommandResult> _read(const QStringList &command) const;
    std::optional<DesktopCommandResult> _change(const QStringList &command);
    // None while the prompt is left unanswered.
    std::optional<DesktopCommandResult> _elevated(const QStringList &arguments);
    DesktopCommandResult _ping(const QStringList &arguments) const;
    static QCoro::Task<DesktopCommandResult> _deliver(
        QString executable, std::chrono::milliseconds timeout, std::optional<DesktopCommandResult> result);
};

} // namespace lagwarden::test
