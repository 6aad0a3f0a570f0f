#include "state/settings/language_preference.h"

#include <QDir>
#include <QPointer>

#include "core/atomic_file.h"
#include "services/app_data/json_file_store.h"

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

// The file's whole content: the bare code, or "system".
struct LanguageChoiceCodec {
    using Value = QString; // the code, "system", or empty for an empty file
    static constexpr bool plainFile = true;
    static QByteArray encode(const QString &code) { return code.toUtf8(); }
    static std::optional<QString> decode(const QByteArray &bytes, bool &)
    {
        // An empty file holds nothing to lose; anything but a choice is kept aside before the next one.
        const QString text = QString::fromUtf8(bytes).trimmed();
        if (!text.isEmpty() && text != systemChoice() && !isChoiceCode(text))
            return std::nullopt;
        return text;
    }
};

InvalidArgumentError::InvalidArgumentError(QString argumentName, QString value, const QString &message)
    : std::invalid_argument(QStringLiteral("%1 (%2: \"%3\")").arg(message, argumentName, value).toStdString())
    , _argumentName(std::move(argumentName))
    , _value(std::move(value))
{
}

LanguagePreference::LanguagePreference(const AppDirectories &directories, const Clock &clock, QObject *parent)
    : QObject(parent)
    , _directories(directories)
    // A language code takes a few bytes: a larger file is not read.
    , _file(std::make_unique<JsonFileStore<LanguageChoiceCodec>>(
          directories.supportFile(fileName()), clock, JsonFileStoreOptions { .maxBytes = 4096 }))
{
}

LanguagePreference::~LanguagePreference() = default;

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
    _chosen = _parse(_file->load().value.value_or(QString()));
    emit changed();
    co_return;
}

QCoro::Task<void> LanguagePreference::select(QString code)
{
    if (code != systemChoice() && !isChoiceCode(code))
        throw InvalidArgumentError(QStringLiteral("value"), code, QStringLiteral("Unsupported language"));
    _file->saveNow(code);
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
