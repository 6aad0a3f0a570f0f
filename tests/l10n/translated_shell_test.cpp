#include <gtest/gtest.h>

#include <QFileInfo>

#include "l10n/app_locale.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/localization_scope.h"
#include "state/app_controller.h"
#include "state/settings/updates_controller.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/recording_telemetry.h"
#include "support/screen_shell_window.h"
#include "support/screen_test_kit.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"
#include "ui/design_system/text/text_view.h"
#include "ui/desktop/desktop_navigation.h"
#include "ui/desktop/shell/desktop_shell.h"

namespace lagwarden {
namespace {

using TranslatedWindow = test::ShellWindow;

const char *const translatedLocales[] = { "de", "es", "fr", "id", "it", "pt", "pt_BR", "ru", "tr" };

TEST(TranslatedShell, EverySectionTitleFitsTheNarrowestWindow)
{
    for (const char *name : translatedLocales) {
        SCOPED_TRACE(name);
        const AppLocale locale = AppLocale::fromName(QString::fromLatin1(name));
        TranslatedWindow window(locale);
        window.showAt(QSize(760, 640));
        const AppLocalizations strings = appStrings(window.shell);
        ASSERT_EQ(strings.localeName(), appStringsFor(locale, {}).localeName());
        auto *title = test::findByKey<TextView>(window.shell, QStringLiteral("surface-header-title"));
        ASSERT_NE(title, nullptr);
        auto *description = test::findByKey<TextView>(window.shell, QStringLiteral("surface-header-description"));
        ASSERT_NE(description, nullptr);
        for (const DesktopSection section : shortcutSections()) {
            window.shell->_select(section);
            test::settle();
            const QString expected = _identity(strings, section).title;
            EXPECT_EQ(title->text(), expected) << sectionName(section).toStdString();
            // The description may give way; the title never does.
            EXPECT_EQ(title->shownText(), expected) << sectionName(section).toStdString();
            EXPECT_EQ(title->shownScale(), 1.0) << sectionName(section).toStdString();
            // The description gives way whole, never cut short ("… gegen Lag markieren" elided): on two lines,
            // or not at all, its tooltip keeping it.
            const QString whole = _identity(strings, section).description;
            EXPECT_TRUE(description->text() == whole || description->text().isEmpty())
                << sectionName(section).toStdString();
            EXPECT_EQ(description->shownText(), description->text()) << sectionName(section).toStdString();
            EXPECT_LE(description->shownLineCount(), 2) << sectionName(section).toStdString();
            EXPECT_EQ(description->toolTip(), whole);
        }
    }
}

TEST(TranslatedShell, Screenshots)
{
    for (const char *name : translatedLocales) {
        TranslatedWindow window(AppLocale::fromName(QString::fromLatin1(name)));
        for (const QSize size : { QSize(760, 640), QSize(1440, 900) }) {
            window.showAt(size);
            const QString path = test::grabPng(
                window.shell, QStringLiteral("desktop_shell_%1_%2x%3").arg(name).arg(size.width()).arg(size.height()));
            EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
        }
    }
}

} // namespace
} // namespace lagwarden
