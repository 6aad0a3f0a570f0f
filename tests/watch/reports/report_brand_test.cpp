#include "models/watch/report_brand.h"

#include <gtest/gtest.h>

namespace lagwarden {
namespace {

TEST(ReportBrandCreate, CleansAndChecksTheName)
{
    struct Case {
        QString name;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        { QStringLiteral("  Northwind   IT "), QStringLiteral("Northwind IT") },
        { QStringLiteral("Line\nbreak\ttab"), QStringLiteral("Line break tab") },
        { QString(80, QLatin1Char('n')), QString(80, QLatin1Char('n')) },
        { QString(81, QLatin1Char('n')), std::nullopt },
        // Eighty characters outside the basic plane are 160 UTF-16 units and still fit.
        { QString::fromUcs4(std::u32string(80, U'\U0001F600').c_str(), 80),
            QString::fromUcs4(std::u32string(80, U'\U0001F600').c_str(), 80) },
        { QStringLiteral("Acme [IT]"), std::nullopt },
        { QStringLiteral("Acme]"), std::nullopt },
        { QStringLiteral("Bell") + QChar(0x07), std::nullopt },
        { QStringLiteral("Del") + QChar(0x7F), std::nullopt },
        { QStringLiteral("   "), std::nullopt },
        { QString(), std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const auto brand = ReportBrand::create(std::nullopt, c.name);
        EXPECT_EQ(brand ? std::optional<QString>(brand->name()) : std::nullopt, c.expected);
    }
}

TEST(ReportBrandCreate, AcceptsOnlyPlainHttpsLogoAddresses)
{
    struct Case {
        std::optional<QString> logo;
        bool brand;
        std::optional<QString> expectedLogo;
    };
    const Case cases[] = {
        { QStringLiteral(" https://brand.example/logo.png "), true, QStringLiteral("https://brand.example/logo.png") },
        { std::nullopt, true, std::nullopt },
        { QString(), true, std::nullopt },
        { QStringLiteral("   "), true, std::nullopt },
        { QStringLiteral("http://brand.example/logo.png"), false, std::nullopt },
        { QStringLiteral("javascript:alert(1)"), false, std::nullopt },
        { QStringLiteral("data:image/png;base64,AAAA"), false, std::nullopt },
        { QStringLiteral("https://brand.example/my logo.png"), false, std::nullopt },
        { QStringLiteral("https://brand.example/logo(1).png"), false, std::nullopt },
        { QStringLiteral("https://brand.example/<x>.png"), false, std::nullopt },
        { QStringLiteral("https:///logo.png"), false, std::nullopt },
        { QStringLiteral("logo.png"), false, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.logo.value_or(QStringLiteral("(none)")).toStdString());
        const auto brand = ReportBrand::create(c.logo, QStringLiteral("Acme"));
        ASSERT_EQ(brand.has_value(), c.brand);
        if (brand) {
            EXPECT_EQ(brand->name(), QStringLiteral("Acme"));
            EXPECT_EQ(brand->logoUrl(), c.expectedLogo);
        }
    }
}

} // namespace
} // namespace lagwarden
