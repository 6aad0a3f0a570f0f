#include "core/json.h"

#include <gtest/gtest.h>

namespace lagwarden {
namespace {

TEST(Json, WritesKeysInInsertionOrderAndRealsWithTheirFraction)
{
    Json value;
    value["zeta"] = 1;
    value["alpha"] = 20.0;
    value["mid"] = -0.5;
    value["big"] = qint64(9007199254740993);
    value["text"] = json::string(QStringLiteral("Zürich — 東京"));
    EXPECT_EQ(json::dump(value),
        QByteArray(R"({"zeta":1,"alpha":20.0,"mid":-0.5,"big":9007199254740993,"text":"Zürich — 東京"})"));
}

TEST(Json, ParsingRejectsInvalidTextAndInvalidUtf8)
{
    const QByteArray cases[] = {
        "", "{", "{\"a\":1,}",
        "{\"a\":\"\xff\"}", // not UTF-8
        "{\"a\":\"\xc0\xaf\"}", // overlong encoding
        "{\"a\":\"\xed\xa0\x80\"}", // encoded surrogate
    };
    for (const QByteArray &text : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_FALSE(json::parse(text).has_value());
    }
    EXPECT_TRUE(json::parse(QByteArray("{\"a\":\"\\ud83d\\ude00\"}")).has_value());
}

// Nested this deep (200 KB of brackets), building the tree (whose objects grow by copying, and a copy recurses)
// exhausted the stack.
TEST(Json, ParsingRefusesTextNestedBeyondTheBoundBeforeBuildingIt)
{
    const auto nested = [](int depth, const char *open, const char *inner, const char *close) {
        QByteArray text = "{\"a\":";
        for (int i = 0; i < depth; ++i)
            text += open;
        text += inner;
        for (int i = 0; i < depth; ++i)
            text += close;
        return text + ",\"b\":1}";
    };
    EXPECT_FALSE(json::parse(nested(100000, "[", "", "]")).has_value());
    EXPECT_FALSE(json::parse(nested(100000, "{\"k\":", "1", "}")).has_value());
    // 100 levels are read, the outer object among them; one more is refused.
    EXPECT_FALSE(json::parse(nested(100, "[", "", "]")).has_value());
    EXPECT_FALSE(json::parse(nested(100, "[", "", "]").toStdString()).has_value());
    EXPECT_TRUE(json::parse(nested(99, "[", "", "]")).has_value());
    EXPECT_TRUE(json::parse(nested(99, "{\"k\":", "1", "}").toStdString()).has_value());

    // Brackets inside strings, escaped quotes among them, are text and nest nothing.
    const QByteArray inStrings = "{\"a\":\"" + QByteArray(100000, '[') + "\\\"" + QByteArray(1000, '{') + "\"}";
    const auto parsed = json::parse(inStrings);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(json::readString(*parsed, "a")->size(), 100000 + 1 + 1000);
}

TEST(Json, TypedReadersTellIntegersFromRealsAndNeverThrow)
{
    const Json object = *json::parse(QByteArray(
        R"({"int":24,"real":24.0,"neg":-3,"huge":18446744073709551615,"text":"x","flag":true,"list":[1,"a",2.5,"b"],"obj":{}})"));

    EXPECT_EQ(json::readInt(object, "int"), 24);
    EXPECT_EQ(json::readInt(object, "real"), std::nullopt);
    EXPECT_EQ(json::readInt(object, "neg"), -3);
    EXPECT_EQ(json::readInt(object, "huge"), std::nullopt); // beyond qint64
    EXPECT_EQ(json::readInt(object, "text"), std::nullopt);
    EXPECT_EQ(json::readInt(object, "missing"), std::nullopt);

    EXPECT_EQ(json::readReal(object, "real"), 24.0);
    EXPECT_EQ(json::readReal(object, "int"), 24.0);
    EXPECT_EQ(json::readReal(object, "flag"), std::nullopt);

    EXPECT_EQ(json::readString(object, "text"), QStringLiteral("x"));
    EXPECT_EQ(json::readString(object, "int"), std::nullopt);
    EXPECT_EQ(json::readBool(object, "flag"), true);
    EXPECT_EQ(json::readBool(object, "int"), std::nullopt);
    EXPECT_NE(json::readObject(object, "obj"), nullptr);
    EXPECT_EQ(json::readObject(object, "list"), nullptr);
    EXPECT_EQ(json::readStringList(object, "list"), (QStringList { QStringLiteral("a"), QStringLiteral("b") }));

    // Readers on something that is not an object give nothing instead of throwing.
    const Json notAnObject = Json::array({ 1, 2 });
    EXPECT_EQ(json::readInt(notAnObject, "int"), std::nullopt);
    EXPECT_EQ(json::readString(Json(), "text"), std::nullopt);
    EXPECT_EQ(json::readArray(Json(3), "list"), nullptr);
}

TEST(Json, ReadListDropsBadEntriesAndKeepsTheRest)
{
    const Json object = *json::parse(QByteArray(R"({"items":[{"n":1},{"n":"two"},7,{"n":3}],"other":{}})"));
    auto decode = [](const Json &entry) { return json::readInt(entry, "n"); };
    EXPECT_EQ(json::readList(object, "items", decode), (std::vector<qint64> { 1, 3 }));
    EXPECT_TRUE(json::readList(object, "other", decode).empty());
    EXPECT_TRUE(json::readList(object, "missing", decode).empty());
}

} // namespace
} // namespace lagwarden
