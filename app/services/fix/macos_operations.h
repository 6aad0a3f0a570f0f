#pragma once

#include <optional>
#include <stdexcept>

#include <QList>
#include <QString>
#include <QStringList>

namespace lagwarden {

// One command of the macOS optimizer. `elevated` commands run with administrator rights, each as one call
// of the system's script runner (MacosElevation); the others start directly, without a shell.
struct MacosProcessSpec {
    QString executable; // absolute path
    QStringList arguments;
    bool elevated = false;

    friend bool operator==(const MacosProcessSpec &, const MacosProcessSpec &) = default;
};

// A read the privileged shell repeats just before an elevated change, and the output (without its trailing
// line feeds) it must still give; the change does not run when any differs.
struct MacosCheck {
    MacosProcessSpec command;
    QString expected;

    friend bool operator==(const MacosCheck &, const MacosCheck &) = default;
};

// What the operations act on: the BSD name of the default route's interface ("en0") and the network
// service that owns it ("Wi-Fi").
struct MacosNetworkTarget {
    QString interface;
    QString service;

    friend bool operator==(const MacosNetworkTarget &, const MacosNetworkTarget &) = default;
};

// `action`: a one-off with nothing to capture or restore; `setting`: a value captured before the change and
// restored on undo.
enum class MacosOperationKind { action, setting };

// Stands for a setting without a value (a service without DNS servers) or a read that failed; stored,
// compared and restored like any other value.
inline constexpr char macosMissingValue[] = "MISSING";

// A value failed validation; nothing was built or run from it.
class UnsafeMacosValue final : public std::invalid_argument {
public:
    explicit UnsafeMacosValue(QString operationId);
    const QString &operationId() const { return _operationId; }

private:
    QString _operationId;
};

// The user declined the administrator prompt: an outcome of its own, never shown as an error.
class MacosOperationCancelled final : public std::runtime_error {
public:
    MacosOperationCancelled();
};

// The optimizer's refusals and failed commands. `message()` is the bare sentence; the error's text is
// "Bad state: " followed by it, the form the host fixes show and the ledger keeps.
class MacosStateError final : public std::runtime_error {
public:
    explicit MacosStateError(QString message);
    const QString &message() const { return _message; }

private:
    QString _message;
};

// Network service names as the DNS commands take them: 1 to 63 characters, a letter or digit first, then
// letters, digits, blanks and "()/._-".
bool isValidMacosService(const QString &text);
// A service name that may go to the privileged shell in quotes: not empty, no leading "-" (it would read as
// an option), and no control character or line break (which could end a re-check or a line of the script).
// Wider than isValidMacosService, so that a service order with an apostrophe or a non-Latin name can still
// be changed.
bool isSafeMacosServiceName(const QString &text);
// Two to eight lower-case letters and one to three digits ("en0", "bridge100").
bool isValidMacosInterface(const QString &text);
// A dotted IPv4 address without leading zeros, or an IPv6 address (hexadecimal digits and colons that
// really make one: ":::::" is none).
bool isValidResolver(const QString &text);

// The interface of `route -n get default`; none when absent or not an interface name.
std::optional<QString> parseDefaultInterface(const QString &routeOutput);

// One device of `networksetup -listnetworkserviceorder` and the service that owns it.
struct MacosServiceDevice {
    QString device;
    QString service;

    friend bool operator==(const MacosServiceDevice &, const MacosServiceDevice &) = default;
};
// Device to service, in the order of the listing; a device listed twice keeps its first service, and a
// disabled service maps its device to the hardware port's name.
QList<MacosServiceDevice> parseServiceOrder(const QString &listing);
std::optional<QString> serviceOfDevice(const QList<MacosServiceDevice> &order, const QString &device);

// One of the four local operations, as data: how to read, change and put back its value on a target.
// Constant and stateless; validation throws UnsafeMacosValue before a command is built.
class MacosLocalOperation {
public:
    MacosLocalOperation(QString id, MacosOperationKind kind);
    virtual ~MacosLocalOperation() = default;

    const QString &id() const { return _id; }
    MacosOperationKind kind() const { return _kind; }

    // The command that reads the current value; none for actions.
    virtual std::optional<MacosProcessSpec> detect(const MacosNetworkTarget &target) const;
    // The value in that command's standard output.
    virtual QString parseDetect(const QString &output) const;
    virtual QList<MacosProcessSpec> apply(const MacosNetworkTarget &target) const = 0;
    virtual QList<MacosProcessSpec> restore(const MacosNetworkTarget &target, const QString &before) const;

private:
    QString _id;
    MacosOperationKind _kind;
};

class MacosFlushDnsOperation final : public MacosLocalOperation {
public:
    MacosFlushDnsOperation();
    QList<MacosProcessSpec> apply(const MacosNetworkTarget &target) const override;
};

class MacosRenewDhcpOperation final : public MacosLocalOperation {
public:
    MacosRenewDhcpOperation();
    QList<MacosProcessSpec> apply(const MacosNetworkTarget &target) const override;
};

class MacosDnsServersOperation final : public MacosLocalOperation {
public:
    MacosDnsServersOperation();
    std::optional<MacosProcessSpec> detect(const MacosNetworkTarget &target) const override;
    // The resolvers the tool lists, joined by single blanks; "MISSING" when it lists none.
    QString parseDetect(const QString &output) const override;
    QList<MacosProcessSpec> apply(const MacosNetworkTarget &target) const override;
    // "MISSING" clears the list ("Empty"); anything else is split at blanks and every piece must be a
    // resolver.
    QList<MacosProcessSpec> restore(const MacosNetworkTarget &target, const QString &before) const override;

    // "-setdnsservers" for the target's service (always validated) and `servers` (validated unless
    // `validate` is false).
    MacosProcessSpec _setCommand(
        const MacosNetworkTarget &target, const QStringList &servers, bool validate = true) const;
};

class MacosDelayedAckOperation final : public MacosLocalOperation {
public:
    MacosDelayedAckOperation();
    std::optional<MacosProcessSpec> detect(const MacosNetworkTarget &target) const override;
    QList<MacosProcessSpec> apply(const MacosNetworkTarget &target) const override;
    QList<MacosProcessSpec> restore(const MacosNetworkTarget &target, const QString &before) const override;
};

// The four operations by id: "macos-flush-dns", "macos-renew-dhcp", "macos-dns-servers", "macos-delayed-ack".
class MacosOptimizerCatalog {
public:
    static const MacosLocalOperation *operation(const QString &id);
    // In catalog order.
    static const QList<const MacosLocalOperation *> &operations();
};

// Builds the one script-runner call that runs a command with administrator rights, after the re-checks.
class MacosElevation {
public:
    // In single quotes; a single quote inside becomes '\''.
    static QString shellQuote(const QString &text);
    // The quoted executable and arguments, joined by blanks.
    static QString shellCommand(const MacosProcessSpec &process);
    // Backslashes doubled, then a backslash before every double quote.
    static QString appleScriptLiteral(const QString &text);
    // "/usr/bin/osascript" "-e" `do shell script "<checks && command>" with administrator privileges`, not
    // elevated itself.
    static MacosProcessSpec elevated(const MacosProcessSpec &process, const QList<MacosCheck> &checks = {});
};

} // namespace lagwarden
