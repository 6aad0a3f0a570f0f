#include "core/instant.h"

#include <gtest/gtest.h>

#include "support/scoped_environment.h"

namespace lagwarden {
namespace {

// Local-time cases need a known zone: Europe/Berlin is +01:00 in winter and +02:00 in summer.
class InstantLocalTime : public ::testing::Test {
private:
    test::ScopedTimeZone _zone { "Europe/Berlin" };
};

const Instant may1 = Instant::fromMicroseconds(1714579449512000); // 2024-05-01T16:04:09.512Z

TEST(Instant, FormatsUtcWithTheAskedFraction)
{
    struct Case {
        Instant instant;
        IsoFraction fraction;
        const char *text;
    };
    const Case cases[] = {
        { may1, IsoFraction::milliseconds, "2024-05-01T16:04:09.512Z" },
        { may1, IsoFraction::microseconds, "2024-05-01T16:04:09.512000Z" },
        { may1, IsoFraction::none, "2024-05-01T16:04:09Z" },
        { may1, IsoFraction::millisecondsOrMicroseconds, "2024-05-01T16:04:09.512Z" },
        { may1.addMicroseconds(7), IsoFraction::millisecondsOrMicroseconds, "2024-05-01T16:04:09.512007Z" },
        { may1.addMicroseconds(7), IsoFraction::milliseconds, "2024-05-01T16:04:09.512Z" },
        { Instant::fromMicroseconds(-1), IsoFraction::microseconds, "1969-12-31T23:59:59.999999Z" },
        { Instant::fromMicroseconds(0), IsoFraction::milliseconds, "1970-01-01T00:00:00.000Z" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(formatIsoUtc(c.instant, c.fraction), QString::fromLatin1(c.text));
    }
}

TEST_F(InstantLocalTime, FormatsLocalTimeWithoutAZone)
{
    EXPECT_EQ(formatIsoLocal(may1), QStringLiteral("2024-05-01T18:04:09.512"));
    EXPECT_EQ(formatIsoLocal(may1.addMicroseconds(345)), QStringLiteral("2024-05-01T18:04:09.512345"));
    const Instant january = *parseIsoInstant(QStringLiteral("2024-01-15T08:00:00Z"));
    EXPECT_EQ(formatIsoLocal(january, IsoFraction::none), QStringLiteral("2024-01-15T09:00:00"));
}

TEST_F(InstantLocalTime, ParsesUtcOffsetsAndLocalText)
{
    struct Case {
        const char *text;
        std::optional<qint64> micros;
    };
    const Case cases[] = {
        { "2024-05-01T16:04:09.512Z", 1714579449512000 },
        { "2024-05-01T16:04:09.512345Z", 1714579449512345 },
        { "2024-05-01T16:04:09.5123456789Z", 1714579449512345 }, // digits beyond microseconds dropped
        { "2024-05-01T16:04:09Z", 1714579449000000 },
        { "2024-05-01T16:04Z", 1714579440000000 },
        { "2024-05-01 16:04:09.512Z", 1714579449512000 },
        { "2024-05-01T18:04:09.512+02:00", 1714579449512000 },
        { "2024-05-01T18:04:09.512+0200", 1714579449512000 },
        { "2024-05-01T14:04:09.512-02", 1714579449512000 },
        { "2024-05-01T18:04:09.512", 1714579449512000 }, // local (Berlin, summer)
        { "2024-05-01T18:04:09.512007", 1714579449512007 },
        { "2024-05-01", 1714514400000000 }, // local midnight
        { "  2024-05-01T16:04:09Z  ", 1714579449000000 },
        { "2024-13-01T00:00:00Z", std::nullopt },
        { "2024-02-30T00:00:00Z", std::nullopt },
        { "2024-05-01T24:00:00Z", std::nullopt },
        { "2024-05-01T16:04:09.Z", std::nullopt },
        { "2024-05-01T16:04:09Zjunk", std::nullopt },
        { "2024-05-01X16:04:09Z", std::nullopt },
        { "yesterday", std::nullopt },
        { "", std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parseIsoInstant(QString::fromLatin1(c.text));
        if (c.micros)
            EXPECT_EQ(parsed, Instant::fromMicroseconds(*c.micros));
        else
            EXPECT_EQ(parsed, std::nullopt);
    }
}

// A stored time is written back in the form it was read in; the form changes nothing of the instant, so
// the same moment written three ways compares equal.
TEST_F(InstantLocalTime, KeepsTheFormATimeWasReadIn)
{
    struct Case {
        const char *text;
        IsoZone zone;
        Instant instant;
        const char *writtenBack; // nullptr: the text itself
    };
    const Case cases[] = {
        { "2024-05-01T16:04:09.512Z", IsoZone::utc(), may1, nullptr },
        { "2024-05-01T18:04:09.512+02:00", IsoZone::offset(7200), may1, nullptr },
        { "2024-05-01T18:04:09.512", IsoZone::local(), may1, nullptr }, // Berlin, summer
        { "2024-05-01T11:34:09.512-04:30", IsoZone::offset(-16200), may1, nullptr },
        { "2024-05-01T16:04:09.512+00:00", IsoZone::offset(0), may1, nullptr },
        { "2024-05-01T16:04:09.512345z", IsoZone::utc(), may1.addMicroseconds(345), "2024-05-01T16:04:09.512345Z" },
        { "2024-05-01T18:04:09.512+0200", IsoZone::offset(7200), may1, "2024-05-01T18:04:09.512+02:00" },
        { "2024-05-01T14:04:09-02", IsoZone::offset(-7200), may1.addMicroseconds(-512'000),
            "2024-05-01T14:04:09.000-02:00" },
        { "2024-01-15T09:00:00", IsoZone::local(), *parseIsoInstant(QStringLiteral("2024-01-15T08:00:00Z")),
            "2024-01-15T09:00:00.000" }, // Berlin, winter
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<IsoTime> read = parseIsoTime(QString::fromLatin1(c.text));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->instant, c.instant);
        EXPECT_EQ(read->zone, c.zone);
        EXPECT_EQ(parseIsoInstant(QString::fromLatin1(c.text)), c.instant);
        EXPECT_EQ(formatIso(read->instant, read->zone), QString::fromLatin1(c.writtenBack ? c.writtenBack : c.text));
    }
    EXPECT_EQ(parseIsoTime(QStringLiteral("2024-05-01T16:04:09Zjunk")), std::nullopt);
}

TEST_F(InstantLocalTime, LocalTextRoundTripsWithMicroseconds)
{
    for (qint64 micros : { qint64(1714579449512345), qint64(1704067200000001), qint64(1711846800000000) }) {
        const Instant instant = Instant::fromMicroseconds(micros);
        EXPECT_EQ(parseIsoInstant(formatIsoLocal(instant, IsoFraction::microseconds)), instant);
        EXPECT_EQ(parseIsoInstant(formatIsoUtc(instant, IsoFraction::microseconds)), instant);
    }
}

} // namespace
} // namespace lagwarden
