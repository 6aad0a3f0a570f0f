#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace {

// The layers point one way: screens use state and services, services use models and core, and models
// and core use nothing above them. A model that includes a service (or the controller's state) drags
// the service's sockets and processes into every file that only wanted the value.

// The project headers `source` includes that live in one of `above`, as "line: include".
QStringList includesFrom(const QString &source, const QStringList &above)
{
    static const QRegularExpression include(
        QStringLiteral(R"re(^\s*#\s*include\s*"([^"]+)")re"), QRegularExpression::MultilineOption);
    QStringList found;
    for (auto it = include.globalMatch(source); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QString header = match.captured(1);
        for (const QString &folder : above) {
            if (header.startsWith(folder)) {
                const qsizetype line = source.left(match.capturedStart()).count(QLatin1Char('\n')) + 1;
                found << QString::number(line) + QStringLiteral(": ") + header;
            }
        }
    }
    return found;
}

TEST(LayerIncludes, AreFoundOnlyForTheFoldersAbove)
{
    const QString source = QStringLiteral("#include \"models/a.h\"\n"
                                          "#include <services/not_ours.h>\n"
                                          "  #  include \"services/b.h\"\n"
                                          "// a note on services/c.h\n"
                                          "#include \"state/app_controller.h\"\n");
    EXPECT_EQ(includesFrom(source, { QStringLiteral("services/"), QStringLiteral("state/") }),
        (QStringList { QStringLiteral("3: services/b.h"), QStringLiteral("5: state/app_controller.h") }));
    EXPECT_TRUE(includesFrom(source, { QStringLiteral("ui/") }).isEmpty());
}

TEST(LayerIncludes, ModelsAndCoreIncludeNothingAboveThem)
{
    const QStringList above { QStringLiteral("services/"), QStringLiteral("state/"), QStringLiteral("ui/"),
        QStringLiteral("main/") };
    QStringList found;
    int files = 0;
    for (const char *folder : { "app/models", "app/core" }) {
        QDirIterator it(QStringLiteral(LAGWARDEN_SOURCE_DIR "/") + QLatin1String(folder),
            { QStringLiteral("*.cpp"), QStringLiteral("*.h") }, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
            ++files;
            for (const QString &place : includesFrom(QString::fromUtf8(file.readAll()), above))
                found << path.mid(qsizetype(sizeof(LAGWARDEN_SOURCE_DIR))) + QLatin1Char(':') + place;
        }
    }
    EXPECT_GT(files, 100);
    EXPECT_TRUE(found.isEmpty()) << "move what these need down into models or core:\n"
                                 << found.join(QLatin1Char('\n')).toStdString();
}

} // namespace
