#pragma once

#include <functional>
#include <memory>

#include <QList>
#include <QWidget>

#include <gtest/gtest.h>

#include "measurement_server.h"
#include "models/home/connection_test_result.h"
#include "state/app_controller.h"
#include "state/app_controllers.h"
#include "state/settings/preferences_controller.h"
#include "state/settings/support_controller.h"
#include "state/settings/updates_controller.h"
#include "state/watch/monitoring_controller.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/recording_telemetry.h"
#include "support/scripted_host.h"
#include "support/service_stand_in.h"
#include "support/temp_app_directories.h"
#include "ui/design_system/layout/surface_body.h"
#include "ui/design_system/panels/metric_column.h"

namespace lagwarden {
class ActionButton;
class DiagnosticChatService;
class ResultUploadService;
} // namespace lagwarden

namespace lagwarden::test {

// A result with these figures: 94.25 Mbps down, 18 up, latencies in ms, jitter 3 ms.
ConnectionTestResult resultWith(
    double idle, double down, double up, std::optional<double> combined = std::nullopt, double baseline = 0);

// A real controller over a temporary folder and a fake clock, with the history the test stored before
// it started; connection tests run against the measurement-server stand-in with short phases.
class SurfaceFixture : public ::testing::Test {
protected:
    SurfaceFixture();
    ~SurfaceFixture() override;

    // Stores the results as the history file before the controller starts.
    void storeHistory(const QList<ConnectionTestResult> &results);
    // Uploads every new result to the service stand-in, with an account linked.
    void uploadResults();
    // A controller whose start-up has ended. `measurementServerUrl` empty: the stand-in's.
    AppController &start(QString measurementServerUrl = {});

    // A result `secondsAgo` before the clock's now with these latencies (ms).
    ConnectionTestResult resultAgo(
        qint64 secondsAgo, double idle, double down, double up, std::optional<double> combined = std::nullopt) const;

    // A screen as a section shows it: the rows `rows` gives at every controller change, in a body.
    void showRows(AppController &source, std::function<QList<SurfaceRow>()> rows, QSize size);
    // The views of the screen by element key; a missing one fails the test.
    QWidget *view(const QString &key) const;
    template <typename T> T *view(const QString &key) const { return qobject_cast<T *>(view(key)); }
    QString text(const QString &key) const;
    QString textIn(const QString &parent, const QString &key) const;
    bool isShown(const QString &key) const;
    // The button of an action, or the key's own button.
    ActionButton *button(const QString &key) const;
    MetricColumnProps metric(const QString &key) const;

    std::unique_ptr<QWidget> screen;
    QList<SurfaceRow> shown; // the rows of the last refresh

    TempAppDirectories dirs;
    FakeClock clock;
    const Clock *appClock = &clock; // the controller's
    RecordingTelemetry telemetry;
    ScriptedHost host;
    MeasurementServer server;
    ServiceStandIn stand;
    // The upload of results to the service stand-in; none unless the test makes one before start().
    std::unique_ptr<ResultUploadService> upload;
    // The background monitor's schedule; none (the default) keeps every part of monitoring from running.
    std::optional<MonitorSchedule> monitorSchedule;
    // Changes the composition before start() builds the controller (the commands it finds, for example).
    std::function<void(ControllerKit &)> configure;
    // The assistant's client over the service stand-in, made by start().
    std::unique_ptr<DiagnosticChatService> chat;
    FeatureControllers features;
    std::unique_ptr<AppController> controller;
    // The controllers start() made, for the section hosts.
    AppControllers controllers() const { return features.with(controller.get()); }
};

} // namespace lagwarden::test
