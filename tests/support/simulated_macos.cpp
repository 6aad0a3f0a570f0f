#include "support/simulated_macos.h"

#include <QStringView>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

namespace lagwarden::test {

namespace {

const QString networksetup = QStringLiteral("/usr/sbin/networksetup");
const QString sysctl = QStringLiteral("/usr/sbin/sysctl");
const QString delayedAckKey = QStringLiteral("net.inet.tcp.delayed_ack");

DesktopCommandResult exits(int code, QString out = {}, QString err = {})
{
    return DesktopCommandResult { code, std::move(out), std::move(err) };
}

// Reads the text of a `do shell script "…"` literal back: only \\ and \" are escapes, and an unescaped
// double quote ends it. Returns the end position, or -1 when the literal is not of that form.
qsizetype readAppleScriptLiteral(const QString &script, qsizetype from, QString &text)
{
    for (qsizetype i = from; i < script.size(); ++i) {
        const QChar c = script.at(i);
        if (c == QLatin1Char('"'))
            return i + 1;
        if (c == QLatin1Char('\\')) {
            if (i + 1 >= script.size())
                return -1;
            const QChar next = script.at(i + 1);
            if (next != QLatin1Char('\\') && next != QLatin1Char('"'))
                return -1;
            text.append(next);
            ++i;
            continue;
        }
        text.append(c);
    }
    return -1;
}

// One word as shellQuote writes it: '…', with every single quote inside written '\''.
std::optional<QString> readQuotedWord(QStringView text, qsizetype &at)
{
    if (at >= text.size() || text.at(at) != QLatin1Char('\''))
        return std::nullopt;
    QString word;
    ++at;
    while (true) {
        const qsizetype end = text.indexOf(QLatin1Char('\''), at);
        if (end < 0)
            return std::nullopt;
        word.append(text.mid(at, end - at));
        at = end + 1;
        if (text.mid(at).startsWith(QLatin1String("\\''"))) {
            word.append(QLatin1Char('\''));
            at += 3;
            continue;
        }
        return word;
    }
}

// Words joined by single blanks, up to `stop` (or the end when `stop` is empty).
std::optional<QStringList> readWords(QStringView text, qsizetype &at, QStringView stop)
{
    QStringList words;
    while (true) {
        const std::optional<QString> word = readQuotedWord(text, at);
        if (!word)
            return std::nullopt;
        words.append(*word);
        if (stop.isEmpty() ? at == text.size() : text.mid(at).startsWith(stop))
            return words;
        if (at >= text.size() || text.at(at) != QLatin1Char(' '))
            return std::nullopt;
        ++at;
    }
}

QString withoutTrailingLineFeeds(QString text)
{
    while (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

} // namespace

SimulatedMacos::SimulatedMacos()
{
    services = {
        { QStringLiteral("Wi-Fi"), QStringLiteral("en0"), true, {} },
        { QStringLiteral("Thunderbolt Ethernet"), QStringLiteral("en1"), true, {} },
    };
    pings = { { QString(), { 5, 10.0 } }, { QStringLiteral("en0"), { 5, 10.0 } },
        { QStringLiteral("en1"), { 5, 10.0 } } };
}

SimulatedService *SimulatedMacos::service(const QString &name)
{
    for (SimulatedService &entry : services)
        if (entry.name == name)
            return &entry;
    return nullptr;
}

QString SimulatedMacos::serviceOrderOutput() const
{
    QString out = QStringLiteral("An asterisk (*) denotes that a network service is disabled.\n");
    int position = 0;
    for (const SimulatedService &entry : services) {
        ++position;
        out += entry.enabled ? QStringLiteral("(%1) %2\n").arg(position).arg(entry.name)
                             : QStringLiteral("(*) %1\n").arg(entry.name);
        out += QStringLiteral("(Hardware Port: %1, Device: %2)\n\n").arg(entry.name, entry.device);
    }
    return out;
}

QString SimulatedMacos::dnsOutput(const QString &name) const
{
    for (const SimulatedService &entry : services)
        if (entry.name == name)
            return entry.dns.isEmpty() ? QStringLiteral("There aren't any DNS Servers set on %1.\n").arg(name)
                                       : entry.dns.join(QLatin1Char('\n')) + QLatin1Char('\n');
    return QStringLiteral("%1 is not a recognized network service.\n** Error: The parameters were not valid.\n")
        .arg(name);
}

std::optional<DesktopCommandResult> SimulatedMacos::_read(const QStringList &command) const
{
    if (command == QStringList { QStringLiteral("/sbin/route"), "-n", "get", "default" }) {
        if (!defaultDevice)
            return exits(1, {}, QStringLiteral("route: writing to routing socket: not in table\n"));
        return exits(0,
            QStringLiteral("   route to: default\ndestination: default\n       mask: default\n    gateway: "
                           "192.0.2.1\n  interface: %1\n      flags: <UP,GATEWAY,DONE,STATIC,PRCLONING>\n")
                .arg(*defaultDevice));
    }
    if (command == QStringList { networksetup, "-listnetworkserviceorder" })
        return exits(0, serviceOrderOutput());
    if (command == QStringList { networksetup, "-getcurrentlocation" })
        return exits(0, location + QLatin1Char('\n'));
    if (command.size() == 3 && command.at(0) == networksetup && command.at(1) == QLatin1String("-getdnsservers"))
        return exits(0, dnsOutput(command.at(2)));
    if (command == QStringList { sysctl, "-n", delayedAckKey })
        return exits(0, delayedAck + QLatin1Char('\n'));
    return std::nullopt;
}

std::optional<DesktopCommandResult> SimulatedMacos::_change(const QStringList &command)
{
    if (command.size() >= 4 && command.at(0) == networksetup && command.at(1) == QLatin1String("-setdnsservers")) {
        SimulatedService *entry = service(command.at(2));
        if (!entry)
            return exits(4, QStringLiteral("** Error: The parameters were not valid.\n"));
        const QStringList servers = command.mid(3);
        entry->dns = servers == QStringList { QStringLiteral("Empty") } ? QStringList() : servers;
        return exits(0);
    }
    if (command.size() >= 2 && command.at(0) == networksetup
        && command.at(1) == QLatin1String("-ordernetworkservices")) {
        const QStringList names = command.mid(2);
        QList<SimulatedService> reordered;
        for (const QString &name : names)
            if (const SimulatedService *entry = service(name))
                reordered.append(*entry);
        if (reordered.size() != services.size())
            return exits(4, QStringLiteral("** Error: The parameters were not valid.\n"));
        services = reordered;
        return exits(0);
    }
    if (command.size() == 3 && command.at(0) == sysctl && command.at(1) == QLatin1String("-w")
        && command.at(2).startsWith(delayedAckKey + QLatin1Char('='))) {
        delayedAck = command.at(2).mid(delayedAckKey.size() + 1);
        return exits(0);
    }
    if (command == QStringList { QStringLiteral("/usr/bin/dscacheutil"), "-flushcache" }
        || command == QStringList { QStringLiteral("/usr/bin/killall"), "-HUP", "mDNSResponder" })
        return exits(0);
    if (command.size() == 4 && command.at(0) == QLatin1String("/usr/sbin/ipconfig")
        && command.at(1) == QLatin1String("set") && command.at(3) == QLatin1String("DHCP"))
        return exits(0);
    return std::nullopt;
}

DesktopCommandResult SimulatedMacos::_ping(const QStringList &arguments) const
{
    // Exactly the macOS line: -t is the run's time-out, -b the device.
    QStringList expected { "-n", "-q", "-c", "5", "-i", "0.25", "-t", "4" };
    QString device;
    if (arguments.size() == 11) {
        device = arguments.at(9);
        expected << "-b" << device;
    }
    expected << QStringLiteral("1.1.1.1");
    if (arguments != expected) {
        ADD_FAILURE() << "ping of another shape: " << arguments.join(QLatin1Char(' ')).toStdString();
        return exits(64);
    }
    const SimulatedPing ping = pings.value(device, SimulatedPing { 0, 0.0 });
    QString out = QStringLiteral("PING 1.1.1.1 (1.1.1.1): 56 data bytes\n\n--- 1.1.1.1 ping statistics ---\n"
                                 "5 packets transmitted, %1 packets received, %2% packet loss\n")
                      .arg(ping.received)
                      .arg(QString::number((5 - ping.received) * 20.0, 'f', 1));
    if (ping.received == 0)
        return exits(2, out);
    out += QStringLiteral("round-trip min/avg/max/stddev = %1/%2/%3/0.500 ms\n")
               .arg(QString::number(ping.averageMs - 1.0, 'f', 3), QString::number(ping.averageMs, 'f', 3),
                   QString::number(ping.averageMs + 1.0, 'f', 3));
    return exits(0, out);
}

std::optional<DesktopCommandResult> SimulatedMacos::_elevated(const QStringList &arguments)
{
    const QString opening = QStringLiteral("do shell script \"");
    const QString closing = QStringLiteral(" with administrator privileges");
    QString shell;
    qsizetype end = -1;
    if (arguments.size() == 2 && arguments.at(0) == QLatin1String("-e") && arguments.at(1).startsWith(opening))
        end = readAppleScriptLiteral(arguments.at(1), opening.size(), shell);
    if (end < 0 || arguments.at(1).mid(end) != closing) {
        ADD_FAILURE() << "osascript call of another shape: " << arguments.join(QLatin1Char(' ')).toStdString();
        return exits(1, {}, QStringLiteral("syntax error"));
    }

    QList<SimulatedCheck> checks;
    QStringList command;
    const QStringView text(shell);
    const QString checkOpening = QStringLiteral("value=$(");
    const QString comparison = QStringLiteral(") && /bin/test \"$value\" = ");
    const QString separator = QStringLiteral(" && ");
    qsizetype at = 0;
    bool wellFormed = true;
    while (wellFormed && text.mid(at).startsWith(checkOpening)) {
        at += checkOpening.size();
        const std::optional<QStringList> read = readWords(text, at, comparison);
        if (!read) {
            wellFormed = false;
            break;
        }
        at += comparison.size();
        const std::optional<QString> expected = readQuotedWord(text, at);
        if (!expected || !text.mid(at).startsWith(separator)) {
            wellFormed = false;
            break;
        }
        at += separator.size();
        checks.append({ *read, *expected });
    }
    if (wellFormed) {
        const std::optional<QStringList> words = readWords(text, at, {});
        if (words)
            command = *words;
        else
            wellFormed = false;
    }
    if (!wellFormed) {
        ADD_FAILURE() << "privileged script of another shape: " << shell.toStdString();
        return exits(1, {}, QStringLiteral("sh: syntax error"));
    }
    checksSeen.append(checks);

    ++promptsShown;
    if (onPrompt)
        onPrompt();
    const SimulatedPrompt answer = prompts.isEmpty() ? SimulatedPrompt::approve : prompts.takeFirst();
    if (answer == SimulatedPrompt::hang)
        return std::nullopt;
    if (answer == SimulatedPrompt::decline)
        return exits(1, {}, QStringLiteral("0:154: execution error: User canceled. (-128)\n"));
    if (answer == SimulatedPrompt::fail)
        return exits(1, {},
            QStringLiteral("0:154: execution error: The administrator user name or password was "
                           "incorrect. (-60005)\n"));

    for (const SimulatedCheck &check : checks) {
        const std::optional<DesktopCommandResult> read = _read(check.command);
        if (!read) {
            ADD_FAILURE() << "re-check of an unknown command: " << check.command.join(QLatin1Char(' ')).toStdString();
            return exits(1, {}, QStringLiteral("command not found"));
        }
        if (read->exitCode != 0 || withoutTrailingLineFeeds(read->stdout) != check.expected)
            return exits(
                1, {}, QStringLiteral("0:154: execution error: The command exited with a non-zero status. (1)\n"));
    }
    const std::optional<DesktopCommandResult> result = _change(command);
    if (!result) {
        ADD_FAILURE() << "elevated command this machine does not know: "
                      << command.join(QLatin1Char(' ')).toStdString();
        return exits(1, {}, QStringLiteral("command not found"));
    }
    changesRun.append(command);
    if (afterChange)
        afterChange();
    if (result->exitCode != 0)
        return exits(
            1, {}, QStringLiteral("0:154: execution error: ") + result->stdout.trimmed() + QStringLiteral(" (4)"));
    return *result;
}

QCoro::Task<DesktopCommandResult> SimulatedMacos::run(
    QString executable, QStringList arguments, std::chrono::milliseconds timeout) const
{
    // The state is the simulated machine's own; run() is const only because the runner's interface is.
    SimulatedMacos &self = const_cast<SimulatedMacos &>(*this);
    self.calls.append(FakeCommandCall { executable, arguments, timeout });
    std::optional<DesktopCommandResult> result;
    if (executable == QLatin1String("/usr/bin/osascript")) {
        // None: the prompt stays open.
        return _deliver(executable, timeout, self._elevated(arguments));
    }
    if (executable == QLatin1String("/sbin/ping"))
        return _deliver(executable, timeout, self._ping(arguments));
    if (executable == QLatin1String("/usr/bin/dig")) {
        if (arguments.size() != 6 || arguments.mid(0, 4) != QStringList { "+time=2", "+tries=1", "+short", "@1.1.1.1" }
            || arguments.at(5) != QLatin1String("A"))
            ADD_FAILURE() << "dig of another shape: " << arguments.join(QLatin1Char(' ')).toStdString();
        return _deliver(executable, timeout, exits(0, resolverAnswers ? QStringLiteral("192.0.2.10\n") : QString()));
    }
    QStringList command { executable };
    command += arguments;
    result = _read(command);
    if (!result) {
        if (self._change(command))
            ADD_FAILURE() << "a change started without elevation: " << command.join(QLatin1Char(' ')).toStdString();
        else
            ADD_FAILURE() << "a command this machine does not know: " << command.join(QLatin1Char(' ')).toStdString();
        result = exits(127);
    }
    return _deliver(executable, timeout, result);
}

QCoro::Task<DesktopCommandResult> SimulatedMacos::_deliver(
    QString executable, std::chrono::milliseconds timeout, std::optional<DesktopCommandResult> result)
{
    if (!result) {
        // The unanswered prompt: the runner kills the script runner when the caller's limit is reached.
        co_await QCoro::sleepFor(timeout);
        throw DesktopCommandTimeout(executable, timeout);
    }
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    co_return *result;
}

} // namespace lagwarden::test
