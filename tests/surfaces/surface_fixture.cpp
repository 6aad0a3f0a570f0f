#include "surface_fixture.h"

#include <QCborValue>
#include <QNetworkAccessManager>
#include <QVBoxLayout>

#include "services/account/desktop_billing_identity_store.h"
#include "services/account/result_upload_service.h"
#include "services/assistant/diagnostic_chat_service.h"
#include "services/home/connection_history_store.h"
#include "state/app_controller.h"
#include "state/assistant/assistant_controller.h"
#include "state/settings/preferences_controller.h"
#include "state/watch/monitoring_controller.h"
#include "support/controller_kit.h"
#include "support/screen_test_kit.h"
#include "support/short_connection_test.h"
#include "support/wait_for.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/text/text_view.h"
#include "ui/runtime/screen_binding.h"

namespace lagwarden::test {

using namespace std::chrono_literals;

ConnectionTestResult resultWith(double idle, double down, double up, std::optional<double> combined, double baseline)
{
    ConnectionTestResult result;
    result.platform = QStringLiteral("macos");
    result.downloadMbps = 94.25;
    result.uploadMbps = 18.0;
    result.idleLatencyMs = idle;
    result.loadedLatencyDownMs = down;
    result.loadedLatencyUpMs = up;
    result.loadedLatencyCombinedMs = combined;
    result.idleBaselineMs = baseline;
    result.jitterMs = 3.0;
    return result;
}

SurfaceFixture::SurfaceFixture()
    : screen(std::make_unique<QWidget>())
{
    server.start();
    host.answer(QStringLiteral("lagwarden/local_notifications"), QStringLiteral("show"), QCborValue(true));
}

SurfaceFixture::~SurfaceFixture()
{
    // The screen's refresh reaches into the derived fixture, which is gone by now.
    screen.reset();
    // Let a running test and a result upload end before the controller goes.
    if (controller) {
        EXPECT_TRUE(spinUntil([&] { return !controller->connectionTest().isTesting(); }, 30s));
    }
    if (upload) {
        EXPECT_TRUE(spinUntil([&] { return upload->status() != ResultSyncStatus::saving; }));
    }
    controller.reset();
    chat.reset();
}

void SurfaceFixture::uploadResults()
{
    upload = std::make_unique<ResultUploadService>(
        std::make_shared<QNetworkAccessManager>(), [] { return std::make_shared<QNetworkAccessManager>(); },
        stand.baseUrl(), std::make_shared<FileDesktopBillingIdentityStore>(dirs.directories(), clock),
        ServiceStandIn::appKey());
}

void SurfaceFixture::storeHistory(const QList<ConnectionTestResult> &results)
{
    ConnectionHistoryStore store(dirs.directories(), clock);
    lagwarden::test::waitFor(store.save(results));
}

AppController &SurfaceFixture::start(QString measurementServerUrl)
{
    ControllerKit kit(dirs.directories(), *appClock);
    kit.telemetry = &telemetry;
    kit.measurementServerUrl
        = measurementServerUrl.isEmpty() ? QString::fromStdString(server.baseUrl()) : measurementServerUrl;
    kit.messenger = &host.appMessenger();
    kit.serviceBaseUrl = stand.baseUrl();
    kit.resultSync = upload.get();
    // Uploads go to an account's cloud history: the cloud-save line speaks of those only.
    if (upload)
        kit.isAccountLinked = [] { return true; };
    kit.monitorSchedule = monitorSchedule;
    chat = std::make_unique<DiagnosticChatService>(std::make_shared<QNetworkAccessManager>(), stand.baseUrl(),
        ServiceStandIn::appKey(), std::make_shared<FileDesktopBillingIdentityStore>(dirs.directories(), clock));
    kit.diagnosticChat = chat.get();
    kit.connectionTestTimings = shortConnectionTestTimings();
    kit.adjustTestConfig = [](ConnectionTestConfig config) { return withShortPhases(std::move(config)); };
    if (configure)
        configure(kit);
    controller = composeControllers(kit.services(), features);
    EXPECT_TRUE(spinUntil(
        [&] { return telemetry.eventCount(QLatin1String("app.initialized")) > 0 && !controller->isLoading(); }));
    return *controller;
}

ConnectionTestResult SurfaceFixture::resultAgo(
    qint64 secondsAgo, double idle, double down, double up, std::optional<double> combined) const
{
    ConnectionTestResult result = resultWith(idle, down, up, combined);
    result.timestamp = clock.now().addSeconds(-secondsAgo);
    return result;
}

void SurfaceFixture::showRows(AppController &source, std::function<QList<SurfaceRow>()> rows, QSize size)
{
    auto *body = new SurfaceBody(screen.get());
    (new QVBoxLayout(screen.get()))->addWidget(body);
    // What the screens that host the rows follow: the test, what it waits for, the layout, the incidents.
    ScreenBinding *binding = bindScreen(screen.get(), &source.connectionTest(), [this, body, rows = std::move(rows)] {
        shown = rows();
        body->setProps({ QStringLiteral("test-section"), shown, false });
    });
    binding->follow(&source.measurements());
    binding->follow(features.preferences.get());
    binding->follow(features.monitoring.get());
    // The speed-test rows show the assistant's explanation of a poor grade.
    binding->follow(features.assistant.get());
    showAt(screen.get(), size);
}

QWidget *SurfaceFixture::view(const QString &key) const
{
    QWidget *found = findByKey(screen.get(), key);
    EXPECT_NE(found, nullptr) << key.toStdString();
    return found;
}

QString SurfaceFixture::text(const QString &key) const
{
    const auto *found = qobject_cast<TextView *>(view(key));
    return found ? found->text() : QString();
}

QString SurfaceFixture::textIn(const QString &parent, const QString &key) const
{
    const auto *found = findByKey<TextView>(view(parent), key);
    EXPECT_NE(found, nullptr) << key.toStdString() << " in " << parent.toStdString();
    return found ? found->text() : QString();
}

bool SurfaceFixture::isShown(const QString &key) const
{
    const QWidget *found = findByKey(screen.get(), key);
    return found && found->isVisibleTo(screen.get());
}

ActionButton *SurfaceFixture::button(const QString &key) const
{
    QWidget *found = view(key);
    if (auto *own = qobject_cast<ActionButton *>(found))
        return own;
    return found ? found->findChild<ActionButton *>() : nullptr;
}

MetricColumnProps SurfaceFixture::metric(const QString &key) const
{
    const auto *found = qobject_cast<MetricColumn *>(view(key));
    return found ? found->props() : MetricColumnProps {};
}

} // namespace lagwarden::test
