#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QStringList>

namespace {

// GCC 12 destroys a lambda that is built inside a co_await expression twice. A lambda that holds a guard
// (QPointer), a shared string or a shared pointer by copy then releases it once too often, and whatever
// the copy shared is freed while others still use it. Such lambdas are named before the await.

// The text with comments and string and character literals blanked, line breaks kept.
QString withoutCommentsAndLiterals(const QString &text)
{
    QString out = text;
    const qsizetype size = text.size();
    qsizetype i = 0;
    const auto blank = [&](qsizetype from, qsizetype to) {
        for (qsizetype k = from; k < to && k < size; ++k)
            if (out[k] != QLatin1Char('\n'))
                out[k] = QLatin1Char(' ');
    };
    while (i < size) {
        const QChar c = text[i];
        const QChar next = i + 1 < size ? text[i + 1] : QChar();
        if (c == QLatin1Char('/') && next == QLatin1Char('/')) {
            const qsizetype end = text.indexOf(QLatin1Char('\n'), i);
            blank(i, end < 0 ? size : end);
            i = end < 0 ? size : end;
        } else if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
            const qsizetype end = text.indexOf(QLatin1String("*/"), i + 2);
            blank(i, end < 0 ? size : end + 2);
            i = end < 0 ? size : end + 2;
        } else if (c == QLatin1Char('R') && next == QLatin1Char('"')) {
            // A raw string: R"delimiter( ... )delimiter"
            const qsizetype open = text.indexOf(QLatin1Char('('), i + 2);
            const QString closing = QLatin1Char(')') + text.mid(i + 2, open - i - 2) + QLatin1Char('"');
            const qsizetype end = open < 0 ? -1 : text.indexOf(closing, open);
            blank(i, end < 0 ? size : end + closing.size());
            i = end < 0 ? size : end + closing.size();
        } else if (c == QLatin1Char('"') || (c == QLatin1Char('\'') && !(i > 0 && text[i - 1].isLetterOrNumber()))) {
            // A literal (a ' after a digit or letter is a digit separator, not a character literal).
            qsizetype k = i + 1;
            while (k < size && text[k] != c && text[k] != QLatin1Char('\n'))
                k += text[k] == QLatin1Char('\\') ? 2 : 1;
            blank(i, k + 1);
            i = k + 1;
        } else {
            ++i;
        }
    }
    return out;
}

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// Whether a capture list holds something by copy (or moves something in): anything but references and
// `this`.
bool capturesByCopy(const QString &captures)
{
    for (QString item : captures.split(QLatin1Char(','))) {
        item = item.trimmed();
        if (item.isEmpty() || item.startsWith(QLatin1Char('&')) || item == QLatin1String("this"))
            continue;
        return true;
    }
    return false;
}

// The places where an awaited expression builds a lambda that captures by copy, as "line: text".
QStringList awaitedCapturingLambdas(const QString &source)
{
    const QString text = withoutCommentsAndLiterals(source);
    QStringList found;
    const QLatin1String keyword("co_await");
    for (qsizetype at = text.indexOf(keyword); at >= 0; at = text.indexOf(keyword, at + keyword.size())) {
        if ((at > 0 && isWordChar(text[at - 1]))
            || (at + keyword.size() < text.size() && isWordChar(text[at + keyword.size()])))
            continue;
        // The awaited expression runs to the end of its statement (or of the brackets around it).
        qsizetype end = at + keyword.size();
        int depth = 0;
        for (; end < text.size(); ++end) {
            const QChar c = text[end];
            if (c == QLatin1Char('(') || c == QLatin1Char('[') || c == QLatin1Char('{'))
                ++depth;
            else if (c == QLatin1Char(')') || c == QLatin1Char(']') || c == QLatin1Char('}')) {
                if (--depth < 0)
                    break;
            } else if (c == QLatin1Char(';') && depth == 0)
                break;
        }
        for (qsizetype k = at + keyword.size(); k < end; ++k) {
            if (text[k] != QLatin1Char('['))
                continue;
            // A subscript follows a name, a call or another subscript; a lambda does not.
            qsizetype before = k - 1;
            while (before > at && text[before].isSpace())
                --before;
            const QChar previous = text[before];
            const bool startsTheExpression = before < at + keyword.size();
            if (!startsTheExpression
                && (isWordChar(previous) || previous == QLatin1Char(')') || previous == QLatin1Char(']')))
                continue;
            const qsizetype close = text.indexOf(QLatin1Char(']'), k);
            if (close < 0 || close > end)
                break;
            qsizetype after = close + 1;
            while (after < end && text[after].isSpace())
                ++after;
            if (after >= end || (text[after] != QLatin1Char('(') && text[after] != QLatin1Char('{')))
                continue;
            if (capturesByCopy(text.mid(k + 1, close - k - 1))) {
                const qsizetype line = text.left(at).count(QLatin1Char('\n')) + 1;
                found << QStringLiteral("%1: %2").arg(line).arg(text.mid(k, close - k + 1));
                break;
            }
        }
    }
    return found;
}

TEST(AwaitedCapturingLambdas, AreFoundWhereTheyAreBuiltAndNowhereElse)
{
    const struct {
        const char *source;
        int expected;
    } cases[] = {
        { "co_await run([self](int done) { use(self, done); });", 1 },
        { "co_await toggle(a, b,\n    [controller](bool on) { return apply(controller, on); });", 1 },
        { "x = co_await [p = std::move(p)]() -> Task<void> { co_return; }();", 1 },
        { "co_await run([&](int done) { total += done; });", 0 },
        { "co_await run([this, &total](int d) { total += d; });", 0 },
        { "const auto progress = [self](int d) { use(self, d); };\nco_await run(progress);", 0 },
        { "co_await load(items[0]);", 0 },
        { "co_await load(table[key](1));", 0 },
        { "// co_await run([self] { });\nco_await idle();", 0 },
        { "co_await say(\"[self] { }\");", 0 },
        { "co_await first(); auto later = [self] { };", 0 },
        { "co_await sleepFor(1'000ms); auto later = [self] { };", 0 },
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.source);
        EXPECT_EQ(awaitedCapturingLambdas(QString::fromUtf8(row.source)).size(), row.expected);
    }
}

TEST(AwaitedCapturingLambdas, TheSourcesBuildNone)
{
    QStringList found;
    int files = 0;
    for (const char *folder : { "app", "host", "tests", "tools", "bench" }) {
        QDirIterator it(QStringLiteral(LAGWARDEN_SOURCE_DIR "/") + QLatin1String(folder),
            { QStringLiteral("*.cpp"), QStringLiteral("*.h") }, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
            ++files;
            for (const QString &place : awaitedCapturingLambdas(QString::fromUtf8(file.readAll())))
                found << path.mid(qsizetype(sizeof(LAGWARDEN_SOURCE_DIR))) + QLatin1Char(':') + place;
        }
    }
    EXPECT_GT(files, 100);
    EXPECT_TRUE(found.isEmpty()) << "name these lambdas before the co_await:\n"
                                 << found.join(QLatin1Char('\n')).toStdString();
}

} // namespace
