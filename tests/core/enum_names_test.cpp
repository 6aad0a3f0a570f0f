#include "core/enum_names.h"

#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "models/change_ledger.h"
#include "models/connection_test_progress.h"
#include "models/connection_verdict.h"
#include "models/crash_analysis.h"
#include "models/ecn_path_result.h"
#include "models/game_endpoint.h"
#include "models/game_server_probe.h"
#include "models/incident.h"
#include "models/latency_localization_result.h"
#include "models/monitor_alert.h"
#include "models/monitor_state.h"
#include "models/network_diagnostics.h"
#include "models/network_identity.h"
#include "models/network_intelligence_models.h"
#include "models/network_path_snapshot.h"
#include "models/network_quality_result.h"
#include "models/os_settings.h"
#include "models/persisted_app_state.h"
#include "models/raroz_uzad_scan.h"
#include "models/router_probe_models.h"
#include "models/speed_test_hero_experiment.h"
#include "models/storage_insight.h"
#include "models/trend_analysis_models.h"
#include "services/app_telemetry_service.h"
#include "services/desktop/protocol_probe.h"
#include "services/desktop_command_service.h"
#include "services/desktop_update_downloader.h"
#include "services/desktop_update_manifest.h"
#include "services/game_endpoint_consent_store.h"
#include "services/machine_consent_store.h"
#include "services/macos_fix_service.h"
#include "services/ping_monitor_service.h"
#include "services/queue_locator/queue_locator_result.h"
#include "services/queue_locator/worker_queue_load.h"
#include "services/result_upload_service.h"
#include "services/root_cause_analyzer.h"
#include "services/storage_reclaim_service.h"
#include "services/storage_relocation_service.h"
#include "state/adaptive_traffic_controller.h"

namespace lagwarden {
namespace {

// Whether V is a declared enumerator: the compiler writes a declared one by its name and any other
// value as a cast, "(lagwarden::VerdictStatus)7".
template <auto V> constexpr bool isDeclared()
{
    constexpr std::string_view signature = __PRETTY_FUNCTION__;
    constexpr std::size_t at = signature.rfind("V = ");
    return at != std::string_view::npos && signature[at + 4] != '(';
}

// The declared enumerators among the values 0 to 127, which every one of these enums numbers from 0.
template <typename E, int... I> std::set<int> declaredAmong(std::integer_sequence<int, I...>)
{
    std::set<int> declared;
    ((isDeclared<static_cast<E>(I)>() ? void(declared.insert(I)) : void()), ...);
    return declared;
}

template <typename E> std::set<int> declaredEnumerators()
{
    return declaredAmong<E>(std::make_integer_sequence<int, 128>());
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
        if (const QString upper = nameOf(entry.value).toUpper(); upper != nameOf(entry.value))
            EXPECT_EQ(parse<E>(upper), std::nullopt);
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
