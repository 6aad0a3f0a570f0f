#include <gtest/gtest.h>

#include "l10n/app_locale.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "screen_faults.h"
#include "support/screen_shell_window.h"
#include "support/screen_test_kit.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_type.h"
#include "ui/desktop/desktop_navigation.h"
#include "ui/desktop/shell/desktop_shell.h"

namespace lagwarden {
namespace {

// The views a section switches between, each looked at in turn.
QStringList viewsOf(DesktopSection section)
{
    if (section == DesktopSection::thisPc)
        return { QStringLiteral("device-care-segment-memory"), QStringLiteral("device-care-segment-performance") };
    return {};
}

// "320.6 Mbps" on the German live card, "+40.6 ms" and "10s" in Russian: units and durations written in code
// in English. Every section, in German and in Russian, writes them in the catalog's words, and every chart
// names the unit of its values.
TEST(ScreenLanguage, EverySectionWritesItsUnitsAndDurationsInItsLanguage)
{
    for (const char *name : { "de", "ru" }) {
        SCOPED_TRACE(name);
        test::ShellWindow window(AppLocale::fromName(QString::fromLatin1(name)), 3);
        ASSERT_TRUE(window.loaded);
        window.showAt(QSize(1440, 900));
        QStringList faults;
        const auto look = [&](const QString &where) {
            for (const QString &fault : languageFaults(window.shell, QString::fromLatin1(name)))
                faults.append(where + QStringLiteral(": ") + fault);
            for (const QString &fault : textFaults(window.shell))
                if (fault.contains(QStringLiteral("unit of its values")))
                    faults.append(where + QStringLiteral(": ") + fault);
        };
        for (const DesktopSection section : shortcutSections()) {
            window.shell->_select(section);
            test::settle();
            look(sectionName(section));
            for (const QString &key : viewsOf(section)) {
                QWidget *button = test::findByKey(window.shell, key);
                ASSERT_NE(button, nullptr) << key.toStdString();
                test::click(button);
                test::settle();
                look(sectionName(section) + u'/' + key);
            }
        }
        EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
    }
}

// The check itself: what a German or a Russian screen must not show, and what it may.
TEST(ScreenLanguage, TheCheckTellsCodesEnglishFromTheCatalogsWords)
{
    struct Case {
        const char *locale;
        const char *text;
        bool fault;
    };
    const Case cases[] = {
        { "de", "Download: 320.6 Mbps", true },
        { "de", "Download: 320.6 Mbit/s", false },
        { "de", "Lücke: +40.6 ms", false }, // German writes ms too
        { "de", "Alle 6 hours lief eine Prüfung", true },
        { "de", "Alle 6 Stunden lief eine Prüfung", false },
        { "de", "1m 05s", true },
        { "de", "1 Min. 05 s", false },
        { "de", "Recent Lagwarden memory · 87.3 MiB", true },
        { "ru", "Загрузка: 722.2 Mbps", true },
        { "ru", "Загрузка: 722.2 Мбит/с", false },
        { "ru", "0 ms · 3 ms · 9 ms", true },
        { "ru", "Наблюдение за 192.0.2.1: 10s", true },
        { "ru", "Наблюдение за 192.0.2.1: 10 с", false },
        { "ru", "0M", true },
        { "ru", "израсходовано 609 MB", true },
        { "ru", "израсходовано 609 МБ", false },
        { "ru", "Каждые 6 hours выполнялась проверка", true },
        { "ru", "её рост и есть bufferbloat", false }, // a term the catalog keeps in Latin letters
        { "ru", "Latency: 85.0 ms; peak 120.0 ms, while the line was busy", false }, // a text kept English
        // A sentence kept English beside a Russian one, and values between middle dots, are no mix.
        { "ru", "Continuous monitoring. Следит за соединением по расписанию.", false },
        { "ru", "Linux · x86_64 · сборка 0.2.15 (34)", false },
        { "ru", "Следит за connection по расписанию.", true },
        { "en", "Download: 320.6 Mbps, 10s", false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.locale) + ": " + c.text);
        QWidget root;
        auto *view = new TextView(LagwardenType::body(), &root);
        view->setText(QString::fromUtf8(c.text));
        test::showAt(&root, QSize(600, 100));
        EXPECT_EQ(!languageFaults(&root, QString::fromLatin1(c.locale)).isEmpty(), c.fault);
    }
}

} // namespace
} // namespace lagwarden
