#include "services/fix/macos_command_service.h"

#include <QPointer>

#include "services/platform/desktop_command_runner.h"

namespace lagwarden {

namespace {

const QString networksetup = QStringLiteral("/usr/sbin/networksetup");
const QString localFixLabel = QStringLiteral("macOS network fix");

void requireAlive(const QPointer<MacosCommandService> &self)
{
    if (!self)
        throw std::runtime_error("The macOS command service has closed.");
}

} // namespace

MacosCommandService::MacosCommandService(
    std::shared_ptr<const DesktopCommandRunner> runner, MacosCommandLimits limits, QObject *parent)
    : QObject(parent)
    , _runner(std::move(runner))
    , _limits(limits)
{
}

QCoro::Task<std::optional<MacosNetworkTarget>> MacosCommandService::resolveTarget(bool refresh)
{
    if (!refresh && _target)
        co_return std::optional<MacosNetworkTarget>(_target); // a copy: the cache stays
    QPointer<MacosCommandService> self(this);
    const std::shared_ptr<const DesktopCommandRunner> runner = _runner;
    const std::chrono::milliseconds limit = _limits.read;
    DesktopCommandResult route;
    DesktopCommandResult listing;
    try {
        const QStringList routeArguments { QStringLiteral("-n"), QStringLiteral("get"), QStringLiteral("default") };
        const QStringList listingArguments { QStringLiteral("-listnetworkserviceorder") };
        route = co_await runner->run(QStringLiteral("/sbin/route"), routeArguments, limit);
        const std::optional<QString> interface = parseDefaultInterface(route.stdout);
        if (!interface)
            co_return std::nullopt;
        listing = co_await runner->run(networksetup, listingArguments, limit);
        requireAlive(self);
        const std::optional<QString> service = serviceOfDevice(parseServiceOrder(listing.stdout), *interface);
        if (!service || !isValidMacosService(*service))
            co_return std::nullopt;
        _target = MacosNetworkTarget { *interface, *service };
        co_return std::optional<MacosNetworkTarget>(_target); // a copy: the cache stays
    } catch (const DesktopCommandUnavailable &) {
        co_return std::nullopt;
    }
}

QCoro::Task<QHash<QString, QString>> MacosCommandService::detectSettings()
{
    QPointer<MacosCommandService> self(this);
    const std::optional<MacosNetworkTarget> target = co_await resolveTarget();
    requireAlive(self);
    QHash<QString, QString> values;
    if (!target)
        co_return values;
    const std::shared_ptr<const DesktopCommandRunner> runner = _runner;
    const std::chrono::milliseconds limit = _limits.read;
    for (const MacosLocalOperation *operation : MacosOptimizerCatalog::operations()) {
        const std::optional<MacosProcessSpec> read = operation->detect(*target);
        if (!read)
            continue;
        try {
            const DesktopCommandResult result = co_await runner->run(read->executable, read->arguments, limit);
            values.insert(operation->id(),
                result.exitCode == 0 ? operation->parseDetect(result.stdout) : QString::fromLatin1(macosMissingValue));
        } catch (const DesktopCommandUnavailable &) {
            // This system lacks the tool: the setting is not there to reconcile.
        }
    }
    requireAlive(self);
    co_return values;
}

const MacosLocalOperation &MacosCommandService::_requireOperation(const QString &operationId)
{
    const MacosLocalOperation *operation = MacosOptimizerCatalog::operation(operationId);
    if (!operation)
        throw MacosStateError(QStringLiteral("Unknown macOS operation: ") + operationId);
    return *operation;
}

QCoro::Task<std::optional<QString>> MacosCommandService::capture(QString operationId)
{
    const MacosLocalOperation &operation = _requireOperation(operationId);
    if (operation.kind() == MacosOperationKind::action)
        co_return std::nullopt;
    QPointer<MacosCommandService> self(this);
    const std::optional<MacosNetworkTarget> target = co_await resolveTarget(true);
    requireAlive(self);
    if (!target)
        throw MacosStateError(QStringLiteral("No active network interface to act on."));
    const MacosProcessSpec read = *operation.detect(*target);
    const DesktopCommandResult result = co_await _runner->run(read.executable, read.arguments, _limits.read);
    if (result.exitCode != 0)
        co_return QString::fromLatin1(macosMissingValue);
    co_return operation.parseDetect(result.stdout);
}

QCoro::Task<void> MacosCommandService::apply(QString operationId)
{
    const MacosLocalOperation &operation = _requireOperation(operationId);
    QPointer<MacosCommandService> self(this);
    const std::optional<MacosNetworkTarget> target = co_await resolveTarget();
    requireAlive(self);
    if (!target)
        throw MacosStateError(QStringLiteral("No active network interface to act on."));
    // Built whole before the first runs, so an invalid value stops everything.
    const QList<MacosProcessSpec> changes = operation.apply(*target);
    for (const MacosProcessSpec &change : changes) {
        co_await _run(change, operationId);
        requireAlive(self);
    }
}

QCoro::Task<void> MacosCommandService::restore(QString operationId, std::optional<QString> before)
{
    const MacosLocalOperation *operation = MacosOptimizerCatalog::operation(operationId);
    if (!before || !operation || operation->kind() == MacosOperationKind::action)
        co_return;
    QPointer<MacosCommandService> self(this);
    const std::optional<MacosNetworkTarget> target = co_await resolveTarget();
    requireAlive(self);
    // Nothing was put back: an undo or a roll-back that ends here must not read as done.
    if (!target)
        throw MacosStateError(QStringLiteral("No active network interface to act on."));
    const QList<MacosProcessSpec> changes = operation->restore(*target, *before);
    for (const MacosProcessSpec &change : changes) {
        co_await _run(change, operationId);
        requireAlive(self);
    }
}

QCoro::Task<void> MacosCommandService::runLocalFix(MacosProcessSpec process, QList<MacosCheck> checks)
{
    QPointer<MacosCommandService> self(this);
    std::exception_ptr failure;
    try {
        co_await _run(std::move(process), localFixLabel, std::move(checks));
    } catch (...) {
        failure = std::current_exception();
    }
    // Whatever became of the change, the order may have moved: the next resolution reads it again.
    if (self)
        _target.reset();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> MacosCommandService::_run(MacosProcessSpec process, QString label, QList<MacosCheck> checks)
{
    const bool elevated = process.elevated;
    if (elevated)
        process = MacosElevation::elevated(process, checks);
    const std::shared_ptr<const DesktopCommandRunner> runner = _runner;
    DesktopCommandResult result;
    try {
        result
            = co_await runner->run(process.executable, process.arguments, elevated ? _limits.elevated : _limits.read);
    } catch (const DesktopCommandTimeout &) {
        // The runner has ended the script runner, and with it the prompt or the hanging command.
        throw MacosStateError(QStringLiteral("Failed applying ") + label + QStringLiteral(": no answer in time"));
    }
    if (result.exitCode == 0)
        co_return;
    const QString error = result.stderr.trimmed();
    if (error.contains(QLatin1String("-128")) || error.contains(QLatin1String("User canceled")))
        throw MacosOperationCancelled();
    throw MacosStateError(
        QStringLiteral("Failed applying ") + label + (error.isEmpty() ? QString() : QStringLiteral(": ") + error));
}

} // namespace lagwarden
