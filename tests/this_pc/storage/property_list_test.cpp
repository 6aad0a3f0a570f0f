#include "services/this_pc/property_list.h"

#include <gtest/gtest.h>

#include "support/recorded_output.h"

namespace lagwarden {
namespace {

QString plist(const char *inner)
{
    return QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">%1</plist>)")
        .arg(QString::fromUtf8(inner));
}

TEST(PropertyList, ReadsEveryValueKindTheDiagnosticsUse)
{
    const std::optional<Json> value = decodePlist(plist(R"(<dict>
        <key>Name</key><string>Macintosh HD &amp; more</string>
        <key>Size</key><integer> -42 </integer>
        <key>Internal</key><true/>
        <key>Writable</key><false/>
        <key>Roles</key><array><string>Data</string><integer>7</integer><dict/></array>
        <key>Blob</key><data>AAEC</data>
        <key>When</key><date>2025-03-02T08:15:12Z</date>
        <x:key>Prefixed</x:key><string>kept</string>
    </dict>)"));
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, Json::parse(R"({"Name": "Macintosh HD & more", "Size": -42, "Internal": true,
        "Writable": false, "Roles": ["Data", 7, {}], "Blob": "AAEC", "When": "2025-03-02T08:15:12Z",
        "Prefixed": "kept"})"));
}

TEST(PropertyList, AnythingItCannotReadWhollyMakesTheListUnreadable)
{
    struct Case {
        const char *name;
        QString text;
    };
    const Case cases[] = {
        { "a real value", plist("<dict><key>Free</key><real>1.5</real></dict>") },
        { "an odd dictionary", plist("<dict><key>A</key><string>x</string><key>B</key></dict>") },
        { "a value where a key belongs", plist("<dict><string>A</string><string>x</string></dict>") },
        { "a repeated key", plist("<dict><key>A</key><true/><key>A</key><false/></dict>") },
        { "an integer that is not one", plist("<dict><key>A</key><integer>12kB</integer></dict>") },
        { "a top level that is no dictionary", plist("<array><string>x</string></array>") },
        { "two children of plist", plist("<dict/><dict/>") },
        { "another root", QStringLiteral("<dict><key>A</key><true/></dict>") },
        { "text that is not XML", QStringLiteral("<plist><dict><key>A</key>") },
        { "nothing", QString() },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(decodePlist(c.text));
    }
}

TEST(PropertyList, ReadsDiskutilsRecordedListing)
{
    const std::optional<Json> listing
        = decodePlist(test::recordedOutput(QStringLiteral("macos/storage/diskutil-apfs-list.plist")));
    ASSERT_TRUE(listing);
    const Json &containers = (*listing)["Containers"];
    ASSERT_EQ(containers.size(), 2u);
    EXPECT_EQ(containers[0]["CapacityCeiling"], 994662584320LL);
    EXPECT_EQ(containers[0]["Volumes"][3]["DeviceIdentifier"], "disk3s5");
    EXPECT_TRUE(containers[1]["Volumes"][0]["Roles"].is_array());
    EXPECT_TRUE(containers[1]["Volumes"][0]["Roles"].empty());
}

} // namespace
} // namespace lagwarden
