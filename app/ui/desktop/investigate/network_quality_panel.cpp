#include "ui/desktop/investigate/network_quality_panel.h"

#include "core/async.h"
#include "core/number_format.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "state/investigate/path_tools_controller.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/panels/surface_panel.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/app_icons.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/desktop/display_format.h"
#include "ui/desktop/investigate/path_tool_parts.h"

namespace lagwarden {

namespace {

const QString key = QStringLiteral("network-quality");

} // namespace

std::optional<QString> NetworkQualityPanel::_responsiveness(
    const AppLocalizations &strings, const NetworkQualityResult &result)
{
    if (!result.responsivenessRpm)
        return std::nullopt;
    return strings.deskNqResponsiveness(roundHalfAwayFromZero(*result.responsivenessRpm));
}

QString NetworkQualityPanel::_detail(const AppLocalizations &strings, const NetworkQualityResult &result)
{
    const std::optional<double> rpm = result.responsivenessRpm;
    // A minute of round trips: 600 RPM is 100 ms each.
    const qint64 perTrip = rpm && *rpm > 0 ? roundHalfAwayFromZero(60000.0 / *rpm) : 0;
    const QString idle
        = result.baseRttMs ? withUnit(wholeText(*result.baseRttMs), strings.unitMilliseconds()) : QStringLiteral("—");
    return strings.deskNqDetail(perTrip, idle, formatMbps(result.downloadMbps), formatMbps(result.uploadMbps));
}

NetworkQualityPanel::NetworkQualityPanel(QWidget *parent)
    : ResponsiveWidget(parent)
    , _panel(new SurfacePanel(this))
    , _body(new PathToolColumn)
    , _compactTitle(_body->add(new TextView(LagwardenType::panelTitle()), 0))
    , _intro(_body->add(new TextView(PathToolType::body()), 8))
    , _run(_body->add(new SecondaryAction(), 14))
    , _rpm(_body->add(new TextView(PathToolType::head().withSize(15)), 18))
    , _detailLine(_body->add(new TextView(PathToolType::dim()), 4))
    , _failed(_body->add(new TextView(PathToolType::body().withColor(LagwardenColors::caution)), 18))
    , _unavailable(_body->add(new TextView(PathToolType::body().withColor(LagwardenColors::inkMuted)), 14))
{
    setObjectName(key);
    _compactTitle->setObjectName(key + QStringLiteral("-title"));
    _intro->setObjectName(key + QStringLiteral("-intro"));
    _rpm->setObjectName(QStringLiteral("network-quality-rpm"));
    _detailLine->setObjectName(key + QStringLiteral("-detail"));
    _failed->setObjectName(QStringLiteral("network-quality-failed"));
    _unavailable->setObjectName(QStringLiteral("network-quality-unavailable"));
    setProps({});
}

void NetworkQualityPanel::setProps(const NetworkQualityPanelProps &props)
{
    const AppLocalizations strings = appStrings(this);
    _compactTitle->setText(strings.deskNqTitle());
    _compactTitle->setVisible(props.compact);
    _intro->setText(strings.deskNqIntro());

    // Shown only between runs: a new run hides the old figures until its own result is in.
    const std::optional<NetworkQualityResult> shown = props.running ? std::nullopt : props.result;
    const bool measured = shown && shown->failure == NetworkQualityFailure::none;
    const bool toolMissing = props.result && props.result->failure == NetworkQualityFailure::unsupported;
    const bool enabled = !props.running && props.onRun && !toolMissing;
    _run->setProps({ QStringLiteral("network-quality-run"),
        measurementWaitText(strings, props.waitingFor)
            .value_or(props.running ? strings.deskNqRunning() : strings.deskNqRun()),
        AppIcon::outlined(QStringLiteral("speed")), enabled ? props.onRun : std::function<void()>(), 44, false, true });
    _run->setVisible(!props.unavailableOn);
    _unavailable->setText(props.unavailableOn ? strings.capPlatformUnavailable(*props.unavailableOn) : QString());
    _unavailable->setVisible(props.unavailableOn.has_value());

    const std::optional<QString> rpm = measured ? _responsiveness(strings, *shown) : std::nullopt;
    _rpm->setText(rpm.value_or(QString()));
    _rpm->setVisible(rpm.has_value());
    _detailLine->setText(measured ? _detail(strings, *shown) : QString());
    _detailLine->setVisible(measured);
    _failed->setText(strings.deskNqFailed());
    _failed->setVisible(shown && !measured);

    _panel->setProps({ key + QStringLiteral("-panel"), _body,
        props.compact ? std::nullopt : std::optional<QString>(strings.deskNqTitle()),
        props.compact ? std::nullopt : std::optional<QString>(strings.deskNqSubtitle()), nullptr,
        QMargins(16, 16, 16, 16) });
    relayout();
}

int NetworkQualityPanel::arrange(int width, bool apply) const
{
    return stackViews({ { _panel, 0 } }, width, apply);
}

NetworkQualityPanelProps networkQualityPanelProps(PathToolsController *controller, bool compact)
{
    if (!controller)
        return {};
    NetworkQualityPanelProps props { controller->isMeasuringNetworkQuality(), controller->networkQualityResult(), {},
        compact, controller->measurementWaitingFor(LoadedMeasurement::networkQuality), std::nullopt };
    if (const HostPlatform &host = controller->hostPlatform(); !host.isMacos) {
        props.unavailableOn = host.name;
        return props;
    }
    if (controller->canRunNetworkQuality()) {
        QPointer<PathToolsController> app(controller);
        props.onRun = [app] {
            if (app)
                detach(app->runNetworkQuality(), QStringLiteral("network quality"));
        };
    }
    return props;
}

} // namespace lagwarden
