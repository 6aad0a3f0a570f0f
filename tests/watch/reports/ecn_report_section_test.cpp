#include "models/investigate/ecn_report_section.h"

#include <gtest/gtest.h>

#include "report_fixtures.h"

namespace lagwarden {
namespace {

TEST(EcnHopObservation, TakesTheMostCommonMarkAndTheFirstOnATie)
{
    struct Case {
        QList<int> tos;
        std::optional<EcnCodepoint> expected;
    };
    const Case cases[] = {
        { { 0x01, 0x01, 0x00 }, EcnCodepoint::ect1 },
        { { 0x00, 0x01 }, EcnCodepoint::notEct },
        { { 0xB9, 0x03, 0x02 }, EcnCodepoint::ect1 }, // DSCP bits do not count: 0xB9 carries ECT(1)
        { {}, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tos.size());
        EXPECT_EQ((EcnHopObservation { 1, std::nullopt, c.tos }.ecn()), c.expected);
    }
}

TEST(EcnReportSection, DescribesEveryKeptCheckAndTabulatesTheHops)
{
    const auto section = ecnReportSection({ test::preservedL4sCheck(), std::nullopt, test::clearedClassicCheck() });
    ASSERT_TRUE(section);
    EXPECT_EQ(section->summary,
        QStringLiteral("Checked 2024-05-07 19:02 towards 1.1.1.1. ICMP probes were sent carrying an ECN mark in "
                       "the IP header. Each router that discards a probe returns the header it received, which "
                       "shows whether the mark was still present at that hop."));
    EXPECT_EQ(section->lines,
        (QStringList {
            QStringLiteral("ECT(1), the mark used by low-latency (L4S) traffic: received as sent at every router "
                           "that answered, through hop 3 (203.0.113.9)."),
            QStringLiteral("ECT(0), the classic ECN mark: received as sent through hop 1 (192.168.1.1); received "
                           "as Not-ECT at hop 2 (198.51.100.1) and not as sent at any later router. A queue "
                           "before hop 1 marked the probe CE (congestion experienced)."),
        }));
    EXPECT_EQ(section->headers,
        (QStringList { QStringLiteral("Hop"), QStringLiteral("Router"), QStringLiteral("Sent ECT(1), received"),
            QStringLiteral("Sent ECT(0), received") }));
    // Hop 2 of the L4S walk answered without an address: the classic walk's router fills in.
    EXPECT_EQ(section->rows,
        (QList<QStringList> {
            { "1", "192.168.1.1", "ECT(1)", "ECT(0)" },
            { "2", "198.51.100.1", "—", "Not-ECT" },
            { "3", "203.0.113.9", "ECT(1)", "—" },
        }));
}

TEST(EcnReportSection, DescribesAMarkChangedAtTheFirstRouter)
{
    EcnPathResult rewritten;
    rewritten.verdict = EcnPathVerdict::rewritten;
    rewritten.sent = EcnCodepoint::ect1;
    rewritten.hops = { { 1, QStringLiteral("10.0.0.1"), { 0x02 } } };
    rewritten.firstChangedTtl = 1;
    EcnPathResult unknownChange = rewritten;
    unknownChange.hops = { { 1, std::nullopt, {} } };

    const auto section = ecnReportSection({ rewritten, unknownChange });
    ASSERT_TRUE(section);
    // Without a time and a target the summary names neither.
    EXPECT_TRUE(section->summary.startsWith(QStringLiteral("Checked. ICMP probes")));
    EXPECT_EQ(section->lines,
        (QStringList {
            QStringLiteral("ECT(1), the mark used by low-latency (L4S) traffic: received as ECT(0) at hop 1 "
                           "(10.0.0.1), the first router that answered."),
            QStringLiteral("ECT(1), the mark used by low-latency (L4S) traffic: received as changed at hop 1, "
                           "the first router that answered."),
        }));
}

TEST(EcnReportSection, OnlyAClassicCheckMakesThreeColumns)
{
    const auto markdown = ecnPathMarkdown({ std::nullopt, test::clearedClassicCheck() });
    ASSERT_TRUE(markdown);
    EXPECT_TRUE(markdown->contains(QStringLiteral("| Hop | Router | Sent ECT(0), received |\n|---:|---|---|\n")));
}

TEST(EcnReportSection, LeavesOutChecksThatPlaceNoMark)
{
    EcnPathResult inconclusive = test::preservedL4sCheck();
    inconclusive.verdict = EcnPathVerdict::inconclusive;
    EcnPathResult unsupported = inconclusive;
    unsupported.verdict = EcnPathVerdict::unsupported;
    EXPECT_FALSE(ecnReportSection({ inconclusive, unsupported, std::nullopt }));
    EXPECT_FALSE(ecnPathMarkdown({}));
}

} // namespace
} // namespace lagwarden
