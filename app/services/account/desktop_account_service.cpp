#include "services/account/desktop_account_service.h"

#include <stdexcept>
#include <utility>

#include <QNetworkAccessManager>
#include <QPointer>

#include <qcoro/qcorotimer.h>

#include "core/async.h"
#include "services/account/desktop_billing_identity_store.h"
#include "services/account/service_call.h"

namespace lagwarden {

namespace {

// A failure that carries the text the user reads: one of the service's fixed sentences or its "error".
class AccountRequestFailure final : public std::runtime_error {
public:
    explicit AccountRequestFailure(QString message)
        : std::runtime_error("account request failed")
        , _message(std::move(message))
    {
    }
    const QString &message() const { return _message; }

private:
    QString _message;
};

std::optional<QString> serviceError(const Json &answer)
{
    std::optional<QString> error = json::readString(answer, "error");
    if (error && error->trimmed().isEmpty())
        return std::nullopt;
    return error;
}

// A workspace id is one path segment, whatever it holds: "../x?y" must not change the request.
QString pathSegment(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

DesktopAccountService::DesktopAccountService(std::shared_ptr<QNetworkAccessManager> network, QString serviceUrl,
    std::shared_ptr<DesktopBillingIdentityStore> identityStore, QString appKey, BrowserOpener openBrowser,
    MachineHeaders machineHeaders, DesktopAccountTimings timings, QObject *parent)
    : QObject(parent)
    , _network(std::move(network))
    , _serviceUrl(serviceBaseAddress(serviceUrl))
    , _identityStore(std::move(identityStore))
    , _appKey(std::move(appKey))
    , _openBrowser(std::move(openBrowser))
    , _machineHeaders(std::move(machineHeaders))
    , _timings(timings)
    , _replies(new ClientReplies(this))
{
}

DesktopAccountService::~DesktopAccountService() = default;

QCoro::Task<void> DesktopAccountService::initialize()
{
    QPointer<DesktopAccountService> self(this);
    const bool loaded = co_await _ensureIdentity();
    if (!self || !loaded)
        co_return;
    co_await _readStatus();
}

QCoro::Task<void> DesktopAccountService::refresh()
{
    if (!_identity) {
        co_await initialize();
        co_return;
    }
    co_await _readStatus();
}

QCoro::Task<bool> DesktopAccountService::_ensureIdentity()
{
    if (_identity)
        co_return true;
    QPointer<DesktopAccountService> self(this);
    const std::shared_ptr<DesktopBillingIdentityStore> store = _identityStore;
    try {
        const DesktopBillingIdentity identity = co_await store->loadOrCreate();
        if (!self)
            co_return false;
        _identity = identity;
        // The screens that said the account is unavailable say otherwise now, whatever the status read does.
        if (std::exchange(_identityFailed, false)) {
            if (_errorMessage == identityNotLoaded)
                _errorMessage.reset();
            emit changed();
        }
        co_return true;
    } catch (const std::exception &) {
        if (self) {
            _identityFailed = true;
            _fail(identityNotLoaded);
        }
        co_return false;
    }
}

QCoro::Task<std::pair<int, Json>> DesktopAccountService::_send(
    QByteArray method, QString path, std::optional<Json> body, std::chrono::milliseconds limit)
{
    if (_serviceUrl.isEmpty() || !_identity)
        throw ServiceRequestError(ServiceFailure::notConfigured, "no service address or identity");
    RequestHeaders headers = _identity->requestHeaders();
    if (_machineHeaders)
        headers.append(_machineHeaders());
    ServiceCall call { std::move(method), _serviceUrl + path, serviceHeaders(std::move(headers), _appKey),
        body ? std::optional<QByteArray>(json::dump(*body)) : std::nullopt };
    // Kept alive by this frame: the client's replies are deleted with it, and the call then ends.
    const std::shared_ptr<QNetworkAccessManager> network = _network;
    const ServiceAnswer answer = co_await callService(*network, *_replies, std::move(call), limit);
    const std::optional<Json> decoded = json::parse(answer.body);
    if (!decoded || !decoded->is_object())
        throw AccountRequestFailure(invalidResponse);
    co_return std::pair<int, Json>(answer.status, *decoded);
}

QCoro::Task<void> DesktopAccountService::_readStatus()
{
    QPointer<DesktopAccountService> self(this);
    const auto [status, answer]
        = co_await _send(QByteArrayLiteral("GET"), statusPath, std::nullopt, _timings.statusTimeLimit);
    if (!self)
        co_return;
    if (status != 200)
        throw std::runtime_error("the account status read was refused");
    _isAccountLinked = json::readBool(answer, "isAccountLinked").value_or(false);
    _accountEmail = json::readString(answer, "accountEmail");
    QList<AccountWorkspace> workspaces;
    const auto list = answer.find("workspaces");
    if (list != answer.end() && list->is_array()) {
        for (const Json &entry : *list) {
            if (auto workspace = AccountWorkspace::fromJson(entry))
                workspaces.append(*workspace);
        }
    }
    _workspaces = std::move(workspaces);
    _errorMessage.reset();
    // The busy flag stays the running request's: a poll's read between its start and its end must not
    // let a second request overlap it.
    emit changed();
}

QCoro::Task<bool> DesktopAccountService::linkAccount()
{
    if (_isBusy)
        co_return false;
    if (_isAccountLinked)
        co_return true;
    // Without the key or the address nothing can start a sign-in.
    if (_appKey.isEmpty() || _serviceUrl.isEmpty()) {
        _fail(missingConfiguration);
        co_return false;
    }
    QPointer<DesktopAccountService> self(this);
    if (!_identity) {
        const bool loaded = co_await _ensureIdentity();
        if (!self || !loaded)
            co_return false;
        try {
            co_await _readStatus();
        } catch (const std::exception &) {
            // The sign-in goes on: the start request tells whether the service can be reached.
        }
        if (!self || _isBusy)
            co_return false;
        if (_isAccountLinked)
            co_return true;
    }
    _setBusy(true);
    std::optional<QString> failure;
    try {
        std::optional<Json> empty = Json::object();
        const auto [status, answer]
            = co_await _send(QByteArrayLiteral("POST"), linkStartPath, std::move(empty), _timings.requestTimeLimit);
        if (!self)
            co_return false;
        if (status != 200)
            throw AccountRequestFailure(serviceError(answer).value_or(linkNotStarted));
        const QUrl url(json::readString(answer, "url").value_or(QString()), QUrl::StrictMode);
        if (!url.isValid() || url.scheme() != QStringLiteral("https") || url.host().isEmpty())
            throw AccountRequestFailure(invalidLinkUrl);
        if (!_openBrowser || !_openBrowser(url))
            throw AccountRequestFailure(browserFailed);
    } catch (const AccountRequestFailure &error) {
        failure = error.message();
    } catch (const std::exception &) {
        failure = linkNotStarted;
    }
    if (!self || !_endRequest(failure))
        co_return false;
    detach(_pollLink(++_linkPollGeneration), QStringLiteral("account link poll"));
    co_return true;
}

QCoro::Task<void> DesktopAccountService::_pollLink(quint64 generation)
{
    QPointer<DesktopAccountService> self(this);
    for (int read = 0; read < _timings.linkPollReads; ++read) {
        co_await QCoro::sleepFor(_timings.linkPollInterval);
        if (!self || _linkPollGeneration != generation)
            co_return;
        try {
            co_await _readStatus();
        } catch (const std::exception &) {
            // A read that failed counts; the next one may get through.
        }
        if (!self || _isAccountLinked)
            co_return;
    }
}

QCoro::Task<bool> DesktopAccountService::createWorkspace(QString name)
{
    // Named first: GCC 12 mishandles literals built inside a co_await expression.
    Json body { { "kind", "team" }, { "name", json::string(name) } };
    QString failure = QStringLiteral("Workspace could not be created.");
    co_return co_await _workspaceRequest(
        QByteArrayLiteral("POST"), workspacesPath, std::move(body), 201, std::move(failure), _timings.requestTimeLimit);
}

QCoro::Task<bool> DesktopAccountService::selectWorkspace(QString workspaceId)
{
    Json body { { "workspaceId", json::string(workspaceId) } };
    QString failure = QStringLiteral("Workspace could not be selected.");
    co_return co_await _workspaceRequest(QByteArrayLiteral("PATCH"), workspacesPath, std::move(body), 200,
        std::move(failure), _timings.requestTimeLimit);
}

QCoro::Task<bool> DesktopAccountService::inviteWorkspaceMember(QString workspaceId, QString email)
{
    QString path = workspacesPath + QLatin1Char('/') + pathSegment(workspaceId) + QStringLiteral("/invitations");
    Json body { { "email", json::string(email) }, { "role", "member" } };
    QString failure = QStringLiteral("Invitation could not be sent.");
    co_return co_await _workspaceRequest(
        QByteArrayLiteral("POST"), std::move(path), std::move(body), 201, std::move(failure), _timings.inviteTimeLimit);
}

QCoro::Task<bool> DesktopAccountService::_workspaceRequest(QByteArray method, QString path, Json body,
    int successStatus, QString fallbackError, std::chrono::milliseconds limit)
{
    if (!_identity || _isBusy)
        co_return false;
    QPointer<DesktopAccountService> self(this);
    _setBusy(true);
    std::optional<QString> failure;
    try {
        const auto [status, answer] = co_await _send(std::move(method), std::move(path), std::move(body), limit);
        if (self && status != successStatus)
            failure = serviceError(answer).value_or(fallbackError);
    } catch (const AccountRequestFailure &error) {
        failure = error.message();
    } catch (const std::exception &) {
        failure = fallbackError;
    }
    if (!self || !_endRequest(failure))
        co_return false;
    try {
        co_await _readStatus();
    } catch (const std::exception &) {
        // The change was made; the list shows it at the next read.
    }
    co_return true;
}

void DesktopAccountService::_setBusy(bool busy)
{
    if (_isBusy == busy)
        return;
    _isBusy = busy;
    emit changed();
}

bool DesktopAccountService::_endRequest(const std::optional<QString> &failure)
{
    _isBusy = false;
    if (failure)
        _errorMessage = *failure;
    emit changed();
    return !failure;
}

void DesktopAccountService::_fail(const QString &message)
{
    _errorMessage = message;
    emit changed();
}

} // namespace lagwarden
