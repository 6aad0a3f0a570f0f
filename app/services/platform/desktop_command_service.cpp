#include "services/platform/desktop_command_service.h"

#include <utility>

#include <QNetworkAccessManager>
#include <QPointer>

#include "core/async.h"
#include "core/instant.h"
#include "services/account/desktop_billing_identity_store.h"
#include "services/account/service_call.h"

namespace lagwarden {

std::optional<DesktopCommand> DesktopCommand::fromJson(const Json &json)
{
    if (!json.is_object())
        return std::nullopt;
    const std::optional<QString> id = json::readString(json, "id");
    const std::optional<QString> kindName = json::readString(json, "kind");
    const std::optional<DesktopCommandKind> kind = kindName ? parse<DesktopCommandKind>(*kindName) : std::nullopt;
    const std::optional<QString> createdAt = json::readString(json, "createdAt");
    if (!id || !kind || !createdAt || !parseIsoInstant(*createdAt))
        return std::nullopt;
    DesktopCommand command { *id, *kind, std::nullopt };
    const auto target = json.find("target");
    if (target != json.end() && !target->is_null()) {
        if (!target->is_string())
            return std::nullopt;
        command.target = QString::fromStdString(target->get<std::string>());
    }
    return command;
}

DesktopCommandService::DesktopCommandService(std::shared_ptr<QNetworkAccessManager> network, QString serviceUrl,
    std::shared_ptr<DesktopBillingIdentityStore> identityStore, QString appKey, QString defaultTarget,
    std::chrono::milliseconds pollInterval, std::chrono::milliseconds timeLimit, QObject *parent)
    : QObject(parent)
    , _network(std::move(network))
    , _serviceUrl(serviceBaseAddress(serviceUrl))
    , _identityStore(std::move(identityStore))
    , _appKey(std::move(appKey))
    , _defaultTarget(std::move(defaultTarget))
    , _pollInterval(pollInterval)
    , _timeLimit(timeLimit)
    , _replies(new ClientReplies(this))
{
}

DesktopCommandService::~DesktopCommandService() = default;

void DesktopCommandService::start()
{
    if (_timer || !isConfigured())
        return;
    _timer = std::make_unique<QTimer>();
    _timer->setInterval(_pollInterval);
    connect(_timer.get(), &QTimer::timeout, this, [this] { detach(poll(), QStringLiteral("remote command poll")); });
    _timer->start();
    detach(poll(), QStringLiteral("remote command poll"));
}

void DesktopCommandService::stop()
{
    _timer.reset();
}

QCoro::Task<RequestHeaders> DesktopCommandService::_headers()
{
    const std::shared_ptr<DesktopBillingIdentityStore> store = _identityStore;
    const DesktopBillingIdentity identity = co_await store->loadOrCreate();
    RequestHeaders headers = identity.requestHeaders();
    headers.append(appKeyHeader(_appKey));
    co_return headers;
}

QCoro::Task<void> DesktopCommandService::poll()
{
    if (_polling || !isConfigured())
        co_return;
    _polling = true;
    QPointer<DesktopCommandService> self(this);
    try {
        const RequestHeaders headers = co_await _headers();
        if (!self)
            co_return;
        const std::shared_ptr<QNetworkAccessManager> network = _network;
        ServiceCall call { QByteArrayLiteral("GET"), _serviceUrl + commandsPath, headers, std::nullopt };
        const ServiceAnswer answer = co_await callService(*network, *_replies, std::move(call), _timeLimit);
        if (!self)
            co_return;
        const std::optional<Json> decoded = answer.status == 200 ? json::parse(answer.body) : std::nullopt;
        if (decoded && decoded->is_object()) {
            const auto list = decoded->find("commands");
            if (list != decoded->end() && list->is_array()) {
                for (const Json &entry : *list) {
                    std::optional<DesktopCommand> command = DesktopCommand::fromJson(entry);
                    // Once taken, an id never runs again in this run, whether it still waits or ran already.
                    if (!command || _seenIds.contains(command->id))
                        continue;
                    _seenIds.insert(command->id);
                    _queue.push_back(std::move(*command));
                }
            }
        }
    } catch (const std::exception &) {
        // The next tick polls again.
    }
    if (!self)
        co_return;
    _polling = false;
    co_await _drain();
}

QCoro::Task<void> DesktopCommandService::_drain()
{
    if (_draining)
        co_return;
    _draining = true;
    QPointer<DesktopCommandService> self(this);
    while (self && !_queue.empty()) {
        const DesktopCommand command = _queue.front();
        _queue.pop_front();
        QString started = QStringLiteral("started");
        co_await _report(command.id, std::move(started), std::nullopt, std::nullopt);
        if (!self)
            co_return;
        DesktopCommandOutcome outcome { command.id, QStringLiteral("completed"), std::nullopt, std::nullopt };
        try {
            outcome.resultRef = co_await _run(command);
        } catch (const std::exception &error) {
            outcome.status = QStringLiteral("failed");
            outcome.error = QString::fromUtf8(error.what()).left(maxErrorLength);
        } catch (...) {
            outcome.status = QStringLiteral("failed");
            outcome.error = QStringLiteral("unknown failure");
        }
        if (!self)
            co_return;
        _outcomes.push_back(outcome);
        while (_outcomes.size() > size_t(keptOutcomes))
            _outcomes.pop_front();
        emit commandFinished(outcome);
        co_await _report(outcome.id, outcome.status, outcome.resultRef, outcome.error);
    }
    if (self)
        _draining = false;
}

QCoro::Task<std::optional<QString>> DesktopCommandService::_run(DesktopCommand command)
{
    if (!_handlers)
        throw std::runtime_error("no handler attached");
    // A copy: the handlers may be replaced while this one runs.
    const DesktopCommandHandlers handlers = *_handlers;
    switch (command.kind) {
    case DesktopCommandKind::checkNow:
        if (!handlers.checkNow)
            break;
        co_return co_await handlers.checkNow();
    case DesktopCommandKind::startPathRun:
        if (!handlers.startPathRun)
            break;
        co_return co_await handlers.startPathRun(command.target.value_or(_defaultTarget));
    case DesktopCommandKind::stopPathRun:
        if (!handlers.stopPathRun)
            break;
        co_return co_await handlers.stopPathRun();
    }
    throw std::runtime_error("no handler attached");
}

QCoro::Task<void> DesktopCommandService::_report(
    QString id, QString status, std::optional<QString> resultRef, std::optional<QString> error)
{
    QPointer<DesktopCommandService> self(this);
    const auto optionalText
        = [](const std::optional<QString> &text) { return text ? json::string(*text) : Json(nullptr); };
    const Json body { { "id", json::string(id) }, { "status", json::string(status) },
        { "resultRef", optionalText(resultRef) }, { "error", optionalText(error) } };
    try {
        RequestHeaders headers = co_await _headers();
        if (!self)
            co_return;
        headers.append({ QByteArrayLiteral("content-type"), QByteArrayLiteral("application/json") });
        const std::shared_ptr<QNetworkAccessManager> network = _network;
        ServiceCall call { QByteArrayLiteral("POST"), _serviceUrl + commandsPath, headers, json::dump(body) };
        co_await callService(*network, *_replies, std::move(call), _timeLimit);
    } catch (const std::exception &) {
        // A lost report is not repeated.
    }
}

} // namespace lagwarden
