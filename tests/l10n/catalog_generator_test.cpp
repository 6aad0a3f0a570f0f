#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Runs the real generator on small tables written for each case and checks its verdict and its message.
namespace lagwarden {
namespace {

const char *const kMaster = R"({
  "locale": "en",
  "entries": [
    {"key": "fixTitle", "kind": "text", "text": "Title"},
    {"key": "fixBody", "kind": "message", "placeholders": ["int", "text"], "text": "{1} hops to {2}"},
    {"key": "fixSilent", "kind": "message", "placeholders": ["text", "text"], "text": "{1} left"},
    {"key": "fixCount", "kind": "plural", "forms": {"one": "{1} item", "other": "{1} items"}},
    {"key": "fixChip", "kind": "plural", "forms": {"zero": "None", "one": "{1} chip", "other": "{1} chips"},
     "otherOnly": ["id", "tr"]}
  ]
})";

struct GeneratorRun {
    int exitCode = -1;
    QString errors;
};

class CatalogGenerator : public ::testing::Test {
protected:
    void write(const QString &name, const QByteArray &content)
    {
        QFile file(_dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // `tables`: locale name to table text. With `output`, generates into the folder "out".
    GeneratorRun run(
        const QList<std::pair<QString, QByteArray>> &tables, bool output = false, const QByteArray &master = kMaster)
    {
        write("en.json", master);
        QStringList arguments { "--master", _dir.filePath("en.json") };
        for (const auto &[locale, table] : tables) {
            write(locale + ".json", table);
            arguments << "--table" << locale + "=" + _dir.filePath(locale + ".json");
        }
        if (output)
            arguments << "--output" << _dir.filePath("out");
        QProcess process;
        process.start(QStringLiteral(CATALOG_GENERATOR), arguments);
        EXPECT_TRUE(process.waitForFinished(30000));
        return GeneratorRun { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardError()) };
    }

    QString generated(const QString &name) const
    {
        QFile file(_dir.filePath("out/" + name));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir _dir;
};

QByteArray table(const char *locale, const char *entries, bool pending = false)
{
    return QByteArray("{\"locale\": \"") + locale + "\", \"pending\": " + (pending ? "true" : "false")
        + ", \"entries\": [" + entries + "]}";
}

// A complete German table; cases replace one entry.
const char *const kGermanTitle = R"({"key": "fixTitle", "kind": "text", "text": "Titel"})";
const char *const kGermanBody = R"({"key": "fixBody", "kind": "message", "text": "{1} Hops bis {2}"})";
const char *const kGermanSilent = R"({"key": "fixSilent", "kind": "message", "text": "{1} ist weg"})";
const char *const kGermanCount
    = R"({"key": "fixCount", "kind": "plural", "forms": {"one": "{1} Ding", "other": "{1} Dinge"}})";
const char *const kGermanChip
    = R"({"key": "fixChip", "kind": "plural", "forms": {"zero": "Keiner", "one": "{1} Chip", "other": "{1} Chips"}})";

QByteArray german(std::initializer_list<const char *> entries)
{
    QByteArray joined;
    for (const char *entry : entries)
        joined += (joined.isEmpty() ? "" : ",") + QByteArray(entry);
    return table("de", joined.constData());
}

TEST_F(CatalogGenerator, AcceptsCompleteTablesAndPendingOnes)
{
    const char *const russian = R"(
      {"key": "fixTitle", "kind": "text", "text": "Заголовок"},
      {"key": "fixBody", "kind": "message", "text": "{2}: {1} хопов"},
      {"key": "fixSilent", "kind": "message", "text": "{1} ушёл"},
      {"key": "fixCount", "kind": "plural",
       "forms": {"one": "{1} штука", "few": "{1} штуки", "many": "{1} штук", "other": "{1} штуки"}},
      {"key": "fixChip", "kind": "plural",
       "forms": {"zero": "Нет", "one": "{1} чип", "few": "{1} чипа", "many": "{1} чипов", "other": "{1} чипа"}})";
    const char *const turkish = R"(
      {"key": "fixTitle", "kind": "text", "text": "Başlık"},
      {"key": "fixBody", "kind": "message", "text": "{2}: {1}"},
      {"key": "fixSilent", "kind": "message", "text": "{1} ayrıldı"},
      {"key": "fixCount", "kind": "plural", "forms": {"one": "{1} öğe", "other": "{1} öğe"}},
      {"key": "fixChip", "kind": "plural", "forms": {"zero": "Yok", "other": "{1} çip"}})";
    const GeneratorRun result
        = run({ { "de", german({ kGermanTitle, kGermanBody, kGermanSilent, kGermanCount, kGermanChip }) },
            { "ru", table("ru", russian) }, { "tr", table("tr", turkish) }, { "fr", table("fr", "", true) } });
    EXPECT_EQ(result.exitCode, 0) << result.errors.toStdString();
    EXPECT_TRUE(result.errors.contains("warning: locale fr: the translation is pending: 5 of 5 keys fall back"))
        << result.errors.toStdString();
}

TEST_F(CatalogGenerator, RefusesTablesThatBreakTheirKeys)
{
    struct Case {
        const char *name;
        QString locale;
        QByteArray table;
        const char *message;
    };
    const Case cases[] = {
        { "missing key", "de", german({ kGermanTitle, kGermanBody, kGermanSilent, kGermanChip }),
            "locale de, key fixCount: is missing from the table" },
        { "unknown key", "de",
            german({ kGermanTitle, kGermanBody, kGermanSilent, kGermanCount, kGermanChip,
                R"({"key": "fixExtra", "kind": "text", "text": "x"})" }),
            "locale de, key fixExtra: is not a key of the English table" },
        { "changed kind", "de",
            german({ kGermanTitle, R"({"key": "fixBody", "kind": "text", "text": "Hops"})", kGermanSilent, kGermanCount,
                kGermanChip }),
            "locale de, key fixBody: is a text, but the English table has a message" },
        { "dropped placeholder", "de",
            german({ kGermanTitle, R"({"key": "fixBody", "kind": "message", "text": "{1} Hops"})", kGermanSilent,
                kGermanCount, kGermanChip }),
            "locale de, key fixBody: drops placeholder {2}" },
        { "placeholder beyond the count", "de",
            german({ kGermanTitle, R"({"key": "fixBody", "kind": "message", "text": "{1} Hops bis {2} in {3}"})",
                kGermanSilent, kGermanCount, kGermanChip }),
            "locale de, key fixBody: uses {3}, but the key has 2 placeholders" },
        { "brace that is no placeholder", "de",
            german({ kGermanTitle, R"({"key": "fixBody", "kind": "message", "text": "{1} Hops bis {2} {x}"})",
                kGermanSilent, kGermanCount, kGermanChip }),
            "locale de, key fixBody: has a brace that is not a placeholder" },
        { "placeholder in a text", "de",
            german({ R"({"key": "fixTitle", "kind": "text", "text": "Titel {1}"})", kGermanBody, kGermanSilent,
                kGermanCount, kGermanChip }),
            "locale de, key fixTitle: uses a placeholder" },
        { "missing Russian few", "ru",
            table("ru", R"({"key": "fixCount", "kind": "plural",
                         "forms": {"one": "{1} штука", "many": "{1} штук", "other": "{1} штуки"}})",
                true),
            "locale ru, key fixCount: lacks the plural form \"few\"" },
        { "extra two", "de",
            german({ kGermanTitle, kGermanBody, kGermanSilent,
                R"({"key": "fixCount", "kind": "plural", "forms": {"one": "{1} Ding", "two": "{1} Dinge",
                     "other": "{1} Dinge"}})",
                kGermanChip }),
            "locale de, key fixCount: carries the plural form \"two\"" },
        { "one where only other belongs", "id",
            table("id", R"({"key": "fixChip", "kind": "plural", "forms": {"zero": "-", "one": "{1}", "other": "{1}"}})",
                true),
            "locale id, key fixChip: carries the plural form \"one\"" },
        { "missing zero", "tr",
            table("tr", R"({"key": "fixChip", "kind": "plural", "forms": {"other": "{1} çip"}})", true),
            "locale tr, key fixChip: lacks the plural form \"zero\"" },
        { "count dropped from other", "de",
            german({ kGermanTitle, kGermanBody, kGermanSilent,
                R"({"key": "fixCount", "kind": "plural", "forms": {"one": "{1} Ding", "other": "Dinge"}})",
                kGermanChip }),
            "locale de, key fixCount: drops placeholder {1} from the form \"other\"" },
        { "wrong locale", "de", table("fr", ""), "is not the table of locale de" },
        { "broken JSON", "de", "{\"locale\": \"de\", ", "is not valid JSON" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const GeneratorRun result = run({ { c.locale, c.table } });
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(result.errors.contains(QString::fromUtf8(c.message))) << result.errors.toStdString();
    }
}

TEST_F(CatalogGenerator, RefusesAnUnsoundMasterTable)
{
    struct Case {
        const char *name;
        QByteArray master;
        const char *message;
    };
    const Case cases[] = {
        { "placeholder beyond the list",
            R"({"locale": "en", "entries": [{"key": "a", "kind": "message", "placeholders": ["int"], "text": "{2}"}]})",
            "locale en, key a: uses {2}, but the key has 1 placeholder" },
        { "two form",
            R"({"locale": "en", "entries": [{"key": "a", "kind": "plural", "forms": {"two": "2", "other": "n"}}]})",
            "locale en, key a: carries the plural form \"two\"" },
        { "no other form", R"({"locale": "en", "entries": [{"key": "a", "kind": "plural", "forms": {"one": "1"}}]})",
            "locale en, key a: lacks the plural form \"other\"" },
        { "twice",
            R"({"locale": "en", "entries": [{"key": "a", "kind": "text", "text": "x"},
                                         {"key": "a", "kind": "text", "text": "y"}]})",
            "locale en, key a: appears twice" },
        { "message typed as text", R"({"locale": "en", "entries": [{"key": "a", "kind": "text", "text": "{1} x"}]})",
            "locale en, key a: is a text with a placeholder" },
        { "bad type",
            R"({"locale": "en", "entries": [{"key": "a", "kind": "message", "placeholders": ["float"], "text": "{1}"}]})",
            "locale en, key a: has a placeholder type other than" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const GeneratorRun result = run({}, false, c.master);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(result.errors.contains(QString::fromUtf8(c.message))) << result.errors.toStdString();
    }
}

TEST_F(CatalogGenerator, BrazilianTableReadsThroughThePortugueseOne)
{
    const char *const portuguese = R"(
      {"key": "fixTitle", "kind": "text", "text": "Titulo PT"},
      {"key": "fixBody", "kind": "message", "text": "{1} saltos PT {2}"},
      {"key": "fixSilent", "kind": "message", "text": "{1} saiu PT"},
      {"key": "fixCount", "kind": "plural", "forms": {"one": "{1} item PT", "other": "{1} itens PT"}},
      {"key": "fixChip", "kind": "plural", "forms": {"zero": "Nenhum PT", "one": "{1} PT", "other": "{1} PT"}})";
    const char *const brazilian = R"({"key": "fixTitle", "kind": "text", "text": "Titulo BR"})";
    QList<std::pair<QString, QByteArray>> tables { { "pt", table("pt", portuguese) },
        { "pt_BR", table("pt_BR", brazilian) } };
    for (const char *pending : { "de", "es", "fr", "id", "it", "ru", "tr" })
        tables.append({ pending, table(pending, "", true) });
    const GeneratorRun result = run(tables, true);
    ASSERT_EQ(result.exitCode, 0) << result.errors.toStdString();
    EXPECT_FALSE(result.errors.contains("locale pt_BR")) << "a Brazilian table needs only its differences";

    const QString br = generated("app_localizations_pt_br.cpp");
    EXPECT_TRUE(br.contains("u\"Titulo BR\"")) << br.toStdString();
    EXPECT_FALSE(br.contains("u\"Titulo PT\""));
    EXPECT_TRUE(br.contains("u\"{1} saltos PT {2}\""));
    EXPECT_TRUE(br.contains("u\"Nenhum PT\""));
    EXPECT_TRUE(br.contains("AppLocalizationsPt(QStringLiteral(\"pt_BR\")"));
    // A pending table falls back to English.
    EXPECT_TRUE(generated("app_localizations_de.cpp").contains("u\"{1} hops to {2}\""));
    const QString header = generated("app_localizations.h");
    EXPECT_TRUE(header.contains("QString fixBody(qint64 p1, const QString &p2) const;"));
    EXPECT_TRUE(header.contains("QString fixCount(qint64 count) const;"));
    EXPECT_TRUE(header.contains("QString fixTitle() const;"));
}

TEST_F(CatalogGenerator, GeneratingNeedsEveryTable)
{
    const GeneratorRun result = run({ { "de", table("de", "", true) } }, true);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.errors.contains("locale ru: no table given")) << result.errors.toStdString();
}

} // namespace
} // namespace lagwarden
