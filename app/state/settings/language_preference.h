#pragma once

#include <memory>
#include <optional>
#include <stdexcept>

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/app_directories.h"
#include "l10n/app_locale.h"
#include "l10n/app_strings.h"

namespace lagwarden {

class Clock;
template <typename Codec> class JsonFileStore;
struct LanguageChoiceCodec;

// A language the user can pick: its code and its name in its own language.
struct LanguageChoice {
    QString code; // "en", ..., "pt_BR"
    QString name; // "English", "Deutsch", ...
};

// An argument outside what the operation accepts; `value` is the refused argument.
class InvalidArgumentError : public std::invalid_argument {
public:
    InvalidArgumentError(QString argumentName, QString value, const QString &message);
    const QString &argumentName() const { return _argumentName; }
    const QString &value() const { return _value; }

private:
    QString _argumentName;
    QString _value;
};

// The user's language: one of the ten catalog codes, or following the system. Kept as the bare code (or
// "system") in "language-preference.txt" in the application-support folder. The entry point makes the
// process's one and loads it before the first frame, and gives the catalog handle made over it to what
// makes texts without a screen; the root view rebuilds on changed(). A file that holds anything else, or
// that this run has not read, is kept aside before a choice is written over it.
class LanguagePreference : public QObject {
    Q_OBJECT
public:
    // `clock` stamps a file that is kept aside.
    LanguagePreference(const AppDirectories &directories, const Clock &clock, QObject *parent = nullptr);
    ~LanguagePreference() override;

    // The picker's choices in its order: en, de, es, fr, id, it, pt, pt_BR, ru, tr.
    static const QList<LanguageChoice> &choices();

    // Reads the file; a missing or unreadable file or any content but a code or "system" means following
    // the system. Always emits changed().
    QCoro::Task<void> load();
    // Stores "system" or one of the ten codes and emits changed(). Throws InvalidArgumentError for any
    // other code before writing, StoreError when the file cannot be kept aside or written (the choice stays
    // as it was).
    QCoro::Task<void> select(QString code);

    // "pt_BR", "de", ... or "system".
    QString selection() const;
    // Nothing while following the system.
    const std::optional<AppLocale> &chosenLocale() const { return _chosen; }

    // The catalog handle over this choice and `platformLocales`: it follows every change of either, and
    // follows the system once this preference is gone.
    AppCatalog catalog(AppCatalog::PlatformLocales platformLocales) const;

signals:
    void changed();

private:
    static std::optional<AppLocale> _parse(const QString &text);

    AppDirectories _directories;
    // Kept aside before a choice is written over it when this run has not read it or could not use it.
    std::unique_ptr<JsonFileStore<LanguageChoiceCodec>> _file;
    std::optional<AppLocale> _chosen;
};

} // namespace lagwarden
