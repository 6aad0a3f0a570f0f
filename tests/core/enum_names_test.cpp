#include "core/enum_names.h"

#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "models/app/persisted_app_state.h"
#include "models/fix/change_ledger.h"
#include "models/fix/os_settings.h"
#include "models/gaming/game_endpoint.h"
#include "models/gaming/game_server_probe.h"
#include "models/home/connection_test_progress.h"
#include "models/home/connection_verdict.h"
#include "models/home/speed_test_hero_experiment.h"
#include "models/investigate/ecn_path_result.h"
#include "models/investigate/latency_localization_result.h"
#include "models/investigate/network_diagnostics.h"
#include "models/investigate/network_identity.h"
#include "models/investigate/network_intelligence_models.h"
#include "models/investigate/network_path_snapshot.h"
#include "models/investigate/network_quality_result.h"
#include "models/investigate/queue_locator_result.h"
#include "models/investigate/router_probe_models.h"
#include "models/support/crash_analysis.h"
#include "models/this_pc/raroz_uzad_scan.h"
#include "models/this_pc/storage_insight.h"
#include "models/watch/incident.h"
#include "models/watch/monitor_alert.h"
#include "models/watch/monitor_state.h"
#include "models/watch/trend_analysis_models.h"
#include "services/account/result_upload_service.h"
#include "services/fix/macos_fix_service.h"
#include "services/gaming/game_endpoint_consent_store.h"
#include "services/home/root_cause_analyzer.h"
#include "services/investigate/queue_locator/worker_queue_load.h"
#include "services/platform/desktop_command_service.h"
#include "services/probes/ping_monitor_service.h"
#include "services/probes/protocol_probe.h"
#include "services/settings/desktop_update_downloader.h"
#include "services/settings/desktop_update_manifest.h"
#include "services/settings/machine_consent_store.h"
#include "services/support/app_telemetry_service.h"
#include "services/this_pc/storage_reclaim_service.h"
#include "services/this_pc/storage_relocation_service.h"
#include "state/fix/adaptive_traffic_controller.h"

namespace lagwarden {
namespace {

// The compiler writes the values of a pack in the function's signature, a declared enumerator by its name
// and any other value as a cast: "V = {lagwarden::VerdictStatus::pass, (lagwarden::VerdictStatus)7}".
// One instance per enum carries all its values: a probe per value cost thousands of instances.
template <typename E, E... V> std::string_view valuesAsWritten()
{
    return __PRETTY_FUNCTION__;
}

template <typename E, int... I> std::string_view valuesAsWritten(std::integer_sequence<int, I...>)
{
    return valuesAsWritten<E, static_cast<E>(I)...>();
}

// The declared enumerators among the values 0 to 127, which every one of these enums numbers from 0.
template <typename E> std::set<int> declaredEnumerators()
{
    constexpr int probed = 128;
    const std::string_view signature = valuesAsWritten<E>(std::make_integer_sequence<int, probed>());
    const std::size_t open = signature.find("V = {");
    const std::size_t close = signature.find('}', open);
    if (open == std::string_view::npos || close == std::string_view::npos) {
        ADD_FAILURE() << "no values in " << signature;
        return {};
    }
    std::string_view values = signature.substr(open + 5, close - open - 5);
    std::set<int> declared;
    int value = 0;
    for (; !values.empty(); ++value) {
        const std::size_t comma = values.find(", ");
        if (values.front() != '(')
            declared.insert(value);
        values = comma == std::string_view::npos ? std::string_view() : values.substr(comma + 2);
    }
    EXPECT_EQ(value, probed) << "the values were not written one by one: " << signature;
    return declared;
}

template <typename E> class EnumNameTable : public testing::Test {
};

// Every enum stored or sent by name.
using NamedEnums = testing::Types<MacosFixKind, PingMonitorStop, ProbeTransport, MachineConsent, GameEndpointConsent,
    ReclaimRefusal, RelocationRefusal, TelemetrySeverity, DesktopUpdateState, DesktopCommandKind, ResultSyncStatus,
    DesktopUpdateFailure, QueueLoadDirection, QueueLocus, RootCause, CauseConfidence, GameExitType, CrashCategory,
    NetworkDeviceKind, StallLocus, RouterInsightKind, NetworkQualityFailure, EcnPathVerdict, EcnServerVerdict,
    ConnectionTestPhase, StorageCategory, ReclaimSafety, StorageDiagnosticAction, StorageRisk, StorageConfidence,
    LocalizationVerdict, LocalizationConfidence, SpeedTestHeroArm, VerdictStatus, VerdictCause, TrendMetric,
    TrendDirection, EndpointProtocol, NetworkEventKind, NetworkEventSeverity, DiagnosticConfidenceLevel,
    DiagnosticCheckStatus, NetworkInterfaceType, RarozUzadCheckStatus, RarozUzadFindingSeverity,
    RarozUzadVerificationStatus, ProbeMethod, ChangeKind, ChangeSource, ChangeStatus,
    TrendAnalysisResult::TrendDirection, ProfileType, OperationType, OperationResult, PendingOptimizationReview,
    MonitorAlertKind, MonitorAlertState, SettingState, MonitorCheckOutcome, NetworkConnectionKind, UsageProfile>;
TYPED_TEST_SUITE(EnumNameTable, NamedEnums);

TYPED_TEST(EnumNameTable, NamesEveryEnumeratorOnceUnderItsOwnName)
{
    using E = TypeParam;
    std::set<int> named;
    std::set<std::string> names;
    for (const EnumName<E> &entry : enumNames(E {})) {
        SCOPED_TRACE(entry.name);
        EXPECT_TRUE(named.insert(int(entry.value)).second) << "named twice";
        EXPECT_TRUE(names.insert(entry.name).second) << "a name of two enumerators";
        EXPECT_FALSE(std::string_view(entry.name).empty());
    }
    if constexpr (AliasedEnum<E>) {
        for (const EnumName<E> &entry : enumAliases(E {})) {
            SCOPED_TRACE(entry.name);
            EXPECT_TRUE(names.insert(entry.name).second) << "an alias that is already a name";
        }
    }
    EXPECT_EQ(named, declaredEnumerators<E>());
}

TYPED_TEST(EnumNameTable, ParsesEachNameBackToItsEnumerator)
{
    using E = TypeParam;
    for (const EnumName<E> &entry : enumNames(E {})) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(nameOf(entry.value), QLatin1String(entry.name));
        EXPECT_EQ(asciiNameOf(entry.value), std::string_view(entry.name));
        EXPECT_EQ(parse<E>(nameOf(entry.value)), entry.value);
        EXPECT_EQ(parse<E>(std::string(entry.name)), entry.value);
        // Exact: another case or a space around the name is not the name.
        if (const QString upper = nameOf(entry.value).toUpper(); upper != nameOf(entry.value)) {
            EXPECT_EQ(parse<E>(upper), std::nullopt);
        }
        EXPECT_EQ(parse<E>(QLatin1Char(' ') + nameOf(entry.value)), std::nullopt);
    }
    if constexpr (AliasedEnum<E>) {
        for (const EnumName<E> &entry : enumAliases(E {})) {
            SCOPED_TRACE(entry.name);
            EXPECT_EQ(parse<E>(QString::fromLatin1(entry.name)), entry.value);
        }
    }
    EXPECT_EQ(parse<E>(QString()), std::nullopt);
    EXPECT_EQ(parse<E>(QStringLiteral("no such name")), std::nullopt);
}

TEST(EnumNames, GiveNothingForAValueOutsideTheEnum)
{
    EXPECT_EQ(nameOf(static_cast<VerdictStatus>(99)), QString());
    EXPECT_EQ(asciiNameOf(static_cast<VerdictStatus>(99)), std::string_view());
}

} // namespace
} // namespace lagwarden
