#include "services/this_pc/storage_assessment_policy.h"

#include <gtest/gtest.h>

namespace lagwarden {
namespace {

StorageDiagnostic diagnostic(const char *id, bool partial = false, StorageAssessmentContext context = {})
{
    StorageDiagnostic result;
    result.id = QString::fromLatin1(id);
    result.isPartial = partial;
    result.assessmentContext = std::move(context);
    return result;
}

StorageAssessmentContext simulatorState(const char *state)
{
    return { { "age", "twoPlus" }, { "state", QString::fromLatin1(state) }, { "availability", "available" } };
}

TEST(StorageAssessmentPolicy, JudgesEachDiagnosticByTheFirstRuleThatApplies)
{
    using R = StorageRisk;
    using C = StorageConfidence;
    struct Case {
        StorageDiagnostic diagnostic;
        StorageAssessment expected;
    };
    const Case cases[] = {
        { diagnostic("mac.swap", true), { R::doNotDelete, C::high } },
        { diagnostic("mac.updateStaging"), { R::doNotDelete, C::high } },
        { diagnostic("mac.otherAssets", true), { R::doNotDelete, C::high } },
        { diagnostic("mac.docker", true), { R::unknown, C::low } },
        { diagnostic("mac.docker"), { R::reviewFirst, C::high } },
        { diagnostic("mac.adobeMediaCache"), { R::safeWithConditions, C::medium } },
        { diagnostic("mac.adobeMediaCache", true), { R::unknown, C::low } },
        { diagnostic("mac.oldSimulators", true, simulatorState("running")), { R::doNotDelete, C::high } },
        { diagnostic("mac.oldSimulators", false, simulatorState("stopped")), { R::reviewFirst, C::high } },
        { diagnostic("mac.oldSimulators", false, simulatorState("unknown")), { R::reviewFirst, C::low } },
        { diagnostic("mac.simulators", false, simulatorState("sleeping")), { R::reviewFirst, C::low } },
        { diagnostic("mac.snapshots"), { R::unknown, C::low } },
        { diagnostic("mac.folder./Users/alex/.gradle"), { R::unknown, C::low } },
        { diagnostic("mac.external.3C9E1A7B"), { R::unknown, C::low } },
        { diagnostic("docker"), { R::unknown, C::low } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.diagnostic.id.toStdString());
        EXPECT_EQ(StorageAssessmentPolicy::evaluate(c.diagnostic), c.expected);
    }
}

TEST(StorageAssessmentPolicy, DescribesADiagnosticByItsKindAndCoarseFactsOnly)
{
    StorageDiagnostic docker = diagnostic("mac.docker");
    docker.title = QStringLiteral("Docker");
    docker.bytes = 123;
    docker.items = { { QStringLiteral("vms"), QStringLiteral("/Users/alex/secret"), 123 } };
    EXPECT_EQ(StorageAssessmentPolicy::key(docker), QStringLiteral("v1:docker:false:unknown:unknown:unknown:en"));
    EXPECT_EQ(StorageAssessmentPolicy::descriptor(docker),
        Json::parse(R"({"kind": "docker", "policyVersion": 1, "partial": false, "age": "unknown",
            "state": "unknown", "availability": "unknown"})"));

    // A value outside the allowed set is sent and keyed as "unknown".
    const StorageDiagnostic old = diagnostic("mac.oldSimulators", true,
        { { "age", "old" }, { "state", "stopped" }, { "availability", "unavailable" }, { "extra", "x" } });
    EXPECT_EQ(
        StorageAssessmentPolicy::key(old), QStringLiteral("v1:oldSimulators:true:unknown:stopped:unavailable:en"));
    EXPECT_EQ(StorageAssessmentPolicy::contextValue(old, QStringLiteral("extra")), QStringLiteral("unknown"));

    // Measured partly, then fully: two keys.
    EXPECT_NE(StorageAssessmentPolicy::key(diagnostic("mac.mail", true)),
        StorageAssessmentPolicy::key(diagnostic("mac.mail")));
    EXPECT_FALSE(StorageAssessmentPolicy::key(diagnostic("mac.apfs")));
    EXPECT_FALSE(StorageAssessmentPolicy::descriptor(diagnostic("mac.coverage")));
}

TEST(StorageAssessmentPolicy, AnExplanationIsCurrentWhileItsKeyMatchesAndItHasNotExpired)
{
    const Instant now = Instant::fromMilliseconds(1'767'225'600'000);
    StorageDiagnostic mail = diagnostic("mac.mail");
    StorageAiExplanation explanation;
    explanation.key = QStringLiteral("v1:mail:false:unknown:unknown:unknown:en");
    explanation.explanation = QStringLiteral("Mail keeps downloaded messages.");
    explanation.expiresAt = StorageTimestamp::inUtc(now.addSeconds(60));
    mail.aiExplanation = explanation;
    EXPECT_EQ(StorageAssessmentPolicy::currentExplanation(mail, now), explanation);
    EXPECT_FALSE(StorageAssessmentPolicy::currentExplanation(mail, now.addSeconds(60)));
    mail.isPartial = true;
    EXPECT_FALSE(StorageAssessmentPolicy::currentExplanation(mail, now));
    EXPECT_FALSE(StorageAssessmentPolicy::currentExplanation(diagnostic("mac.mail"), now));
}

} // namespace
} // namespace lagwarden
