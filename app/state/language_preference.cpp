#include "state/language_preference.h"

#include <QDir>
#include <QPointer>

#include "core/atomic_file.h"
#include "core/bounded_file_read.h"

namespace lagwarden {

namespace {

const QString &fileName()
{
    static const QString name = QStringLiteral("language-preference.txt");
    return name;
}

const QString &systemChoice()
{
    static const QString word = QStringLiteral("system");
    return word;
}

bool isChoiceCode(const QString &code)
{
    for (const LanguageChoice &choice : LanguagePreference::choices())
        if (choice.code == code)
            return true;
    return false;
}

} // namespace

InvalidArgumentError::InvalidArgumentError(QString argumentName, QString value, const QString &message)
    : std::invalid_argument(QStringLiteral("%1 (%2: \"%3\")").arg(message, argumentName, value).toStdString())
    , _argumentName(std::move(argumentName))
    , _value(std::move(value))
{
}

LanguagePreference::LanguagePreference(const AppDirectories &directories, const Clock &clock, QObject *parent)
    : QObject(parent)
    , _directories(directories)
    , _clock(clock)
{
}

const QList<LanguageChoice> &LanguagePreference::choices()
{
    static const QList<LanguageChoice> list {
        { "en", "English" },
        { "de", "Deutsch" },
        { "es", QStringLiteral("Español") },
        { "fr", QStringLiteral("Français") },
        { "id", "Bahasa Indonesia" },
        { "it", "Italiano" },
        { "pt", QStringLiteral("Português (Portugal)") },
        { "pt_BR", QStringLiteral("Português (Brasil)") },
        { "ru", QStringLiteral("Русский") },
        { "tr", QStringLiteral("Türkçe") },
    };
    return list;
}

std::optional<AppLocale> LanguagePreference::_parse(const QString &text)
{
    if (!isChoiceCode(text))
        return std::nullopt;
    const QStringList parts = text.split(u'_');
    return AppLocale { parts.at(0), parts.size() == 2 ? parts.at(1) : QString() };
}

QCoro::Task<void> LanguagePreference::load()
{
    QDir().mkpath(_directories.applicationSupport());
    // A language code takes a few bytes: a larger file is not read.
    const FileRead read = readWholeFile(_directories.supportFile(fileName()), 4096);
    const QString text = read.status == FileReadStatus::ok ? QString::fromUtf8(read.bytes).trimmed() : QString();
    _chosen = _parse(text);
    // An empty file holds nothing to lose.
    _keepAside = read.status == FileReadStatus::unreadable || read.status == FileReadStatus::malformed
        || (read.status == FileReadStatus::ok && !read.bytes.isEmpty() && !_chosen && text != systemChoice());
    emit changed();
    co_return;
}

QCoro::Task<void> LanguagePreference::select(QString code)
{
    if (code != systemChoice() && !isChoiceCode(code))
        throw InvalidArgumentError(QStringLiteral("value"), code, QStringLiteral("Unsupported language"));
    const QString path = _directories.supportFile(fileName());
    if (_keepAside) {
        keepAside(path, _clock);
        _keepAside = false;
    }
    writeFileAtomically(path, code.toUtf8());
    _chosen = _parse(code);
    emit changed();
    co_return;
}

QString LanguagePreference::selection() const
{
    return _chosen ? _chosen->toString() : systemChoice();
}

AppCatalog LanguagePreference::catalog(AppCatalog::PlatformLocales platformLocales) const
{
    const QPointer<const LanguagePreference> self(this);
    return AppCatalog([self] { return self ? self->chosenLocale() : std::nullopt; }, std::move(platformLocales));
}

} // namespace lagwarden
