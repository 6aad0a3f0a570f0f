#include "services/assistant/diagnostic_chat_service.h"

#include <cmath>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>

#include "core/build_settings.h"
#include "core/instant.h"
#include "core/number_format.h"
#include "models/app/request_headers.h"
#include "models/home/bufferbloat_grade.h"
#include "services/account/desktop_billing_identity_store.h"
#include "services/account/service_call.h"
#include "services/account/service_exchange.h"
#include "services/fix/macos_operations.h"

namespace lagwarden {

namespace {

const QString noEvidence = QStringLiteral("Run a connection test so DE Vodezu has evidence to read.");
const QString couldNotAnalyze = QStringLiteral("DE Vodezu could not analyze these results.");
const QString badScreenshots = QStringLiteral("Use up to two bounded PNG/JPEG screenshots.");
const QString invalidOutcome = QStringLiteral("Choose a valid outcome.");
const QString feedbackNotSaved = QStringLiteral("Feedback could not be saved.");

Json text(const QString &value)
{
    return json::string(value);
}

// "<n>ms", the nearest whole number (halves away from zero).
QString ms(double value)
{
    return QString::number(roundHalfAwayFromZero(value)) + QStringLiteral("ms");
}

QString mbps(double value)
{
    return formatFixed(value, 1);
}

QString interfaceTypeOf(const ConnectionTestResult &result)
{
    return result.context.interfaceType.value_or(result.platform);
}

Json sample(const ConnectionTestResult &result, Json at, double idle, Json loaded)
{
    Json map = Json::object();
    map["at"] = std::move(at);
    map["idleLatencyMs"] = idle;
    map["loadedLatencyMs"] = std::move(loaded);
    map["downloadMbps"] = result.downloadMbps;
    map["uploadMbps"] = result.uploadMbps;
    map["jitterMs"] = result.jitterMs;
    map["packetLossPercent"] = result.packetLossPercent;
    map["interfaceType"] = text(interfaceTypeOf(result));
    return map;
}

Json phaseSamples(const ConnectionTestResult &result)
{
    const double loadedIdle = result.idleBaselineMs > 0 ? result.idleBaselineMs : result.idleLatencyMs;
    Json samples = Json::array();
    samples.push_back(sample(result, "idle baseline", result.idleLatencyMs, nullptr));
    samples.push_back(sample(result, "under download load", loadedIdle, result.loadedLatencyDownMs));
    samples.push_back(sample(result, "under upload load", loadedIdle, result.loadedLatencyUpMs));
    if (result.loadedLatencyCombinedMs)
        samples.push_back(
            sample(result, "both directions loaded together", loadedIdle, *result.loadedLatencyCombinedMs));
    return samples;
}

QString dualPingLine(const LatencyLocalizationResult &localization)
{
    QString where;
    switch (localization.verdict) {
    case LocalizationVerdict::localNetwork:
        where = QStringLiteral("the queue is inside the home (Wi-Fi or router)");
        break;
    case LocalizationVerdict::upstream:
        where = QStringLiteral("the queue is beyond the router, on the ISP path");
        break;
    case LocalizationVerdict::indeterminate:
        where = QStringLiteral("location undetermined");
        break;
    }
    const QString gateway = !localization.gatewayAddress || !localization.gatewayIdleMs || !localization.gatewayLoadedMs
        ? QStringLiteral("gateway did not answer pings")
        : QStringLiteral("gateway %1 idle to %2 loaded")
              .arg(ms(*localization.gatewayIdleMs), ms(*localization.gatewayLoadedMs));
    const QString internet = !localization.internetIdleMs || !localization.internetLoadedMs
        ? QStringLiteral("internet anchor unmeasured")
        : QStringLiteral("internet anchor %1 idle to %2 loaded")
              .arg(ms(*localization.internetIdleMs), ms(*localization.internetLoadedMs));
    return QStringLiteral("Home-versus-ISP dual-ping check with the latest test (%1 confidence): %2; %3, %4.")
        .arg(nameOf(localization.confidence), where, gateway, internet);
}

QStringList latestRunLines(const ConnectionTestResult &latest)
{
    QStringList lines;
    QStringList directions { QStringLiteral("download ") + ms(latest.loadedLatencyDownMs),
        QStringLiteral("upload ") + ms(latest.loadedLatencyUpMs) };
    if (latest.loadedLatencyCombinedMs && std::isfinite(*latest.loadedLatencyCombinedMs))
        directions.append(QStringLiteral("both directions ") + ms(*latest.loadedLatencyCombinedMs));
    const double p95 = latest.loadedLatencyP95Ms();
    const QString percentile = p95 > 0 ? QStringLiteral("; 95th percentile under load ") + ms(p95) : QString();
    lines.append(QStringLiteral("Latest test loaded latency by direction: %1%2.")
                     .arg(directions.join(QStringLiteral(", ")), percentile));

    if (latest.downloadPeakMbps || latest.uploadPeakMbps) {
        const auto peak
            = [](const std::optional<double> &value) { return value ? mbps(*value) : QStringLiteral("unmeasured"); };
        lines.append(QStringLiteral("Latest test peak throughput: download %1, upload %2 Mbps.")
                         .arg(peak(latest.downloadPeakMbps), peak(latest.uploadPeakMbps)));
    }

    const ConnectionContext &context = latest.context;
    QStringList wifi;
    if (context.wifiSignalDbm)
        wifi.append(QStringLiteral("signal %1 dBm").arg(*context.wifiSignalDbm));
    if (context.wifiBand && !context.wifiBand->isEmpty())
        wifi.append(*context.wifiBand);
    if (context.wifiTxRateMbps)
        wifi.append(QStringLiteral("negotiated rate %1 Mbps").arg(*context.wifiTxRateMbps));
    if (context.wifiNoiseDbm) {
        QString noise = QStringLiteral("noise floor %1 dBm").arg(*context.wifiNoiseDbm);
        if (context.wifiSignalDbm)
            noise += QStringLiteral(" (signal-to-noise %1 dB)").arg(*context.wifiSignalDbm - *context.wifiNoiseDbm);
        wifi.append(noise);
    }
    if (context.wifiPhyMode && !context.wifiPhyMode->isEmpty())
        wifi.append(*context.wifiPhyMode);
    if (context.wifiChannelWidthMhz)
        wifi.append(QStringLiteral("%1 MHz channel").arg(*context.wifiChannelWidthMhz));
    if (!wifi.isEmpty())
        lines.append(
            QStringLiteral("Wi-Fi link at test time (OS-reported snapshot): %1.").arg(wifi.join(QStringLiteral(", "))));

    if (latest.localization)
        lines.append(dualPingLine(*latest.localization));
    if (context.colo && !context.colo->isEmpty())
        lines.append(QStringLiteral("Test server location code: %1.").arg(*context.colo));
    return lines;
}

Json textList(const QStringList &texts)
{
    Json list = Json::array();
    for (const QString &line : texts)
        list.push_back(text(line));
    return list;
}

// The failure of an error status, from the body's "error" and "code" texts.
DiagnosticChatException statusFailure(const QByteArray &body)
{
    const std::optional<Json> decoded = json::parse(body);
    const Json object = decoded && decoded->is_object() ? *decoded : Json::object();
    return DiagnosticChatException(
        json::readString(object, "error").value_or(couldNotAnalyze), json::readString(object, "code"));
}

bool isBoundedScreenshot(const QString &image)
{
    static const QRegularExpression pattern(QStringLiteral("^data:image/(png|jpeg);base64,[A-Za-z0-9+/]+={0,2}$"));
    return image.size() <= DiagnosticChatService::maximumImageLength && pattern.match(image).hasMatch();
}

} // namespace

DiagnosticChatException::DiagnosticChatException(QString message, std::optional<QString> code)
    : std::runtime_error(message.toStdString())
    , _message(std::move(message))
    , _code(std::move(code))
{
}

Json buildMacosHostSettingsPayload(const QHash<QString, QString> &current)
{
    Json settings = Json::array();
    for (const QString &id : { QStringLiteral("macos-flush-dns"), QStringLiteral("macos-renew-dhcp"),
             QStringLiteral("macos-dns-servers") }) {
        const MacosLocalOperation *operation = MacosOptimizerCatalog::operation(id);
        QString state;
        if (operation && operation->kind() == MacosOperationKind::action)
            state = QStringLiteral("available");
        else if (!current.contains(id))
            state = QStringLiteral("unknown");
        else if (current.value(id) == QLatin1String(macosMissingValue))
            state = QStringLiteral("missing");
        else
            state = QStringLiteral("optimal");
        settings.push_back(Json { { "id", id.toStdString() }, { "state", state.toStdString() } });
    }
    return settings;
}

QString diagnosticScreenshotDataUrl(const QByteArray &png)
{
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

DiagnosticChatService::DiagnosticChatService(std::shared_ptr<QNetworkAccessManager> network, QString serviceUrl,
    QString appKey, std::shared_ptr<DesktopBillingIdentityStore> identityStore, TimeLimits limits, QObject *parent)
    : QObject(parent)
    , _serviceUrl(serviceBaseAddress(serviceUrl))
    , _appKey(std::move(appKey))
    , _network(std::move(network))
    , _identityStore(std::move(identityStore))
    , _limits(limits)
    , _replies(new ClientReplies(this))
{
}

DiagnosticChatService::DiagnosticChatService(std::shared_ptr<QNetworkAccessManager> network, QString serviceUrl,
    QString appKey, std::shared_ptr<DesktopBillingIdentityStore> identityStore, QObject *parent)
    : DiagnosticChatService(
        std::move(network), std::move(serviceUrl), std::move(appKey), std::move(identityStore), TimeLimits {}, parent)
{
}

DiagnosticChatService::~DiagnosticChatService() = default;

bool DiagnosticChatService::isConfigured() const
{
    return !_serviceUrl.isEmpty() && isValidAppKey(_appKey) && _network && _identityStore;
}

Json DiagnosticChatService::report(const QList<ConnectionTestResult> &history, const QStringList &pathEvidence)
{
    const bool queueLocatorRan = std::any_of(pathEvidence.begin(), pathEvidence.end(),
        [](const QString &line) { return line.startsWith(QLatin1String("Queue locator")); });

    QList<ConnectionTestResult> sameNetwork;
    if (history.isEmpty() || !history.last().context.networkFingerprint) {
        sameNetwork = history;
    } else {
        const QString fingerprint = *history.last().context.networkFingerprint;
        for (const ConnectionTestResult &result : history) {
            if (result.context.networkFingerprint == fingerprint)
                sameNetwork.append(result);
        }
    }
    const bool mixedNetworks = sameNetwork.size() <= 1 && history.size() >= 2;
    const QList<ConnectionTestResult> &runs = mixedNetworks ? history : sameNetwork;

    Json samples = Json::array();
    if (runs.size() == 1) {
        samples = phaseSamples(runs.first());
    } else {
        for (qsizetype i = std::max<qsizetype>(0, runs.size() - 120); i < runs.size(); ++i) {
            const ConnectionTestResult &run = runs.at(i);
            samples.push_back(sample(run, text(formatIsoLocal(run.timestamp, IsoFraction::millisecondsOrMicroseconds)),
                run.idleLatencyMs, run.worstLoadedLatencyMs()));
        }
    }

    const ConnectionTestResult *latest = runs.isEmpty() ? nullptr : &runs.last();
    const std::optional<LatencyLocalizationResult> localization
        = latest ? latest->localization : std::optional<LatencyLocalizationResult>();

    Json document = Json::object();
    document["title"] = "Lagwarden app network audit";
    if (!latest) {
        document["assessment"] = "Compare repeated on-device connection measurements.";
    } else {
        const qsizetype count = runs.size();
        document["assessment"] = text(
            QStringLiteral("%1 on-device test%2 on this network. Latest: %3/%4 Mbps, idle %5ms, bufferbloat grade %6 "
                           "(+%7ms under load).")
                .arg(count)
                .arg(count == 1 ? QString() : QStringLiteral("s"))
                .arg(mbps(latest->downloadMbps), mbps(latest->uploadMbps))
                .arg(roundHalfAwayFromZero(latest->idleLatencyMs))
                .arg(label(gradeBufferbloat(latest->latencyIncreaseMs())))
                .arg(roundHalfAwayFromZero(latest->latencyIncreaseMs())));
    }
    document["confidence"] = samples.size() < 5 ? "medium" : "high";
    Json evidenceFor = Json::array();
    if (localization && localization->verdict != LocalizationVerdict::indeterminate)
        evidenceFor.push_back(text(dualPingLine(*localization)));
    document["evidenceFor"] = std::move(evidenceFor);
    document["evidenceAgainst"] = Json::array();
    QStringList limitations { QStringLiteral("The app cannot see router queue configuration or ISP-side telemetry.") };
    if (mixedNetworks)
        limitations.append(QStringLiteral("These tests span more than one network; differences between runs may be "
                                          "the networks, not a change over time."));
    if (!localization && !queueLocatorRan)
        limitations.append(QStringLiteral(
            "No home-versus-ISP (gateway) check ran with the latest test; where the queue sits is unmeasured."));
    document["limitations"] = textList(limitations);
    document["nextAction"] = "Use the measurements to identify the safest next diagnostic.";
    document["samples"] = std::move(samples);
    if (latest)
        document["diagnostics"] = textList(latestRunLines(*latest));
    if (!pathEvidence.isEmpty())
        document["pathEvidence"] = textList(pathEvidence);
    if (latest) {
        const QString isp = latest->context.isp.value_or(QString()).trimmed();
        if (latest->context.asn || !isp.isEmpty()) {
            Json network = Json::object();
            if (latest->context.asn)
                network["asn"] = *latest->context.asn;
            network["isp"] = text(isp);
            document["network"] = std::move(network);
        }
    }
    return document;
}

QCoro::Task<DiagnosticChatService::Answer> DiagnosticChatService::_post(
    QString path, Json body, std::chrono::milliseconds limit)
{
    if (!isConfigured())
        throw ServiceRequestError(ServiceFailure::notConfigured, "no service address or app key in this build");
    QPointer<DiagnosticChatService> self(this);
    if (!_identity) {
        const std::shared_ptr<DesktopBillingIdentityStore> store = _identityStore;
        const DesktopBillingIdentity identity = co_await store->loadOrCreate();
        if (!self)
            throw ServiceRequestError(ServiceFailure::connection, "the assistant client closed");
        _identity = identity;
    }

    QNetworkRequest request(QUrl(_serviceUrl + path));
    applyRequestHeaders(request, _identity->requestHeaders());
    setAppKeyHeader(request, _appKey);
    request.setRawHeader("content-type", "application/json");
    // The bearer token and the key go to the service's own address only: a redirect stays an answer.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    const QPointer<QNetworkReply> reply = _replies->keep(_network->post(request, json::dump(body)));
    ServiceAnswer answer;
    try {
        answer = co_await awaitServiceAnswer(reply, limit, maximumAnswerBytes);
    } catch (const ServiceRequestError &error) {
        // A body past the limit is no answer the client can read.
        if (error.failure() == ServiceFailure::oversizedAnswer)
            throw DiagnosticChatException(couldNotAnalyze);
        throw;
    }
    co_return Answer { answer.status, answer.body };
}

QCoro::Task<CopilotAnalysis> DiagnosticChatService::analyze(
    QList<ConnectionTestResult> history, QStringList pathEvidence, std::optional<QString> question, Json hostSettings)
{
    if (history.isEmpty())
        throw DiagnosticChatException(noEvidence);
    Json body = Json::object();
    body["report"] = report(history, pathEvidence);
    const QString trimmedQuestion = question.value_or(QString()).trimmed();
    if (!trimmedQuestion.isEmpty())
        body["question"] = text(trimmedQuestion);
    if (hostSettings.is_array() && !hostSettings.empty())
        body["hostSettings"] = std::move(hostSettings);

    const Answer answer = co_await _post(analyzePath, std::move(body), _limits.analyze);
    if (answer.status < 200 || answer.status > 299)
        throw statusFailure(answer.body);
    const std::optional<Json> decoded = json::parse(answer.body);
    if (!decoded || !decoded->is_object())
        throw DiagnosticChatException(couldNotAnalyze);
    CopilotAnalysis analysis = CopilotAnalysis::fromJson(*decoded);
    if (analysis.summary.isEmpty() && analysis.nextActions.isEmpty())
        throw DiagnosticChatException(couldNotAnalyze);
    co_return analysis;
}

QCoro::Task<QString> DiagnosticChatService::send(QList<ConnectionTestResult> history, QList<AiChatMessage> messages,
    std::optional<QString> pastedEvidence, QStringList images, QStringList pathEvidence)
{
    const QString pasted = pastedEvidence.value_or(QString()).trimmed();
    if (images.size() > maximumImages || !std::all_of(images.begin(), images.end(), isBoundedScreenshot))
        throw DiagnosticChatException(badScreenshots);
    if (history.isEmpty() && pasted.isEmpty() && images.isEmpty())
        throw DiagnosticChatException(noEvidence);

    Json body = Json::object();
    Json conversation = Json::array();
    for (const AiChatMessage &message : messages)
        conversation.push_back(
            Json { { "role", message.role.toStdString() }, { "content", message.content.toStdString() } });
    body["messages"] = std::move(conversation);
    if (!images.isEmpty())
        body["images"] = textList(images);
    if (!pasted.isEmpty())
        body["pastedEvidence"] = text(pasted.left(maximumPastedEvidence));
    body["report"] = report(history, pathEvidence);

    const Answer answer = co_await _post(chatPath, std::move(body), _limits.send);
    if (answer.status < 200 || answer.status > 299)
        throw statusFailure(answer.body);
    const QString reply = QString::fromUtf8(answer.body).trimmed();
    if (reply.isEmpty())
        throw DiagnosticChatException(couldNotAnalyze);
    co_return reply;
}

QCoro::Task<void> DiagnosticChatService::reportOutcome(QString fix, QString outcome)
{
    if (outcome != QLatin1String("resolved") && outcome != QLatin1String("partially_resolved")
        && outcome != QLatin1String("not_resolved"))
        throw DiagnosticChatException(invalidOutcome);
    Json body = Json::object();
    body["outcome"] = text(outcome);
    body["problemKey"] = "mobile-network-diagnosis";
    body["fix"] = text(fix);
    body["source"] = "mobile-diagnostic-chat";
    const Answer answer = co_await _post(feedbackPath, std::move(body), _limits.reportOutcome);
    if (answer.status >= 200 && answer.status <= 299)
        co_return;
    const std::optional<Json> decoded = json::parse(answer.body);
    if (!decoded)
        throw ServiceRequestError(ServiceFailure::malformedAnswer, "the feedback answer is not JSON");
    throw DiagnosticChatException(json::readString(*decoded, "error").value_or(feedbackNotSaved));
}

} // namespace lagwarden
