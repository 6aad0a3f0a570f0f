#include "ui/desktop/settings/language_picker.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/localization_scope.h"
#include "state/settings/language_preference.h"
#include "support/fake_clock.h"
#include "support/read_only_folder.h"
#include "support/screen_test_kit.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"
#include "ui/design_system/text/text_view.h"
#include "ui/runtime/message_bar.h"

namespace lagwarden {
namespace {

const QString kFile = QStringLiteral("language-preference.txt");

// A window with the picker over a real preference in the test's folders, and the catalog of the window
// following the preference as the root view's does.
class LanguagePickerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::waitFor(preference.load());
        scope = new LocalizationScope(&window);
        followPreference();
        QObject::connect(&preference, &LanguagePreference::changed, scope, [this] { followPreference(); });
        // Above the window's views, as the entry point hangs it on the host's view.
        preference.setParent(&window);
        // In a column, as a screen places it: it grows when a language's help needs a second line.
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(20, 20, 20, 20);
        picker = new LanguagePicker(&window);
        column->addWidget(picker);
        column->addStretch(1);
        test::showAt(&window, QSize(400, 240));
    }

    void followPreference()
    {
        const auto &chosen = preference.chosenLocale();
        scope->setLocale(chosen ? *chosen : AppLocale { QStringLiteral("en"), {} });
    }

    QComboBox *list() const { return test::findByKey<QComboBox>(&window, QStringLiteral("language-picker")); }
    QString help() const { return test::findByKey<TextView>(&window, QStringLiteral("language-picker-help"))->text(); }

    // Opens the list with a click, as the user does, moves to the entry shown as `text` and takes it.
    void choose(const QString &text)
    {
        QComboBox *box = list();
        test::click(box);
        ASSERT_TRUE(box->view()->isVisible()) << "the list did not open";
        const int row = box->findText(text);
        ASSERT_GE(row, 0) << qPrintable(text);
        QAbstractItemView *view = box->view();
        view->setCurrentIndex(view->model()->index(row, 0));
        QTest::keyClick(view, Qt::Key_Return);
        test::settle();
    }

    test::TempAppDirectories dirs;
    QWidget window;
    // Goes before the window it hangs on.
    test::FakeClock clock;
    LanguagePreference preference { dirs.directories(), clock };
    LocalizationScope *scope = nullptr;
    LanguagePicker *picker = nullptr;
};

TEST_F(LanguagePickerTest, ListsFollowDeviceThenEachLanguageByItsOwnName)
{
    QComboBox *box = list();
    ASSERT_NE(box, nullptr);
    const QStringList names { QStringLiteral("Follow device language"), "English", "Deutsch", QStringLiteral("Español"),
        QStringLiteral("Français"), "Bahasa Indonesia", "Italiano", QStringLiteral("Português (Portugal)"),
        QStringLiteral("Português (Brasil)"), QStringLiteral("Русский"), QStringLiteral("Türkçe") };
    const QStringList values { "system", "en", "de", "es", "fr", "id", "it", "pt", "pt_BR", "ru", "tr" };
    ASSERT_EQ(box->count(), names.size());
    for (int row = 0; row < box->count(); ++row) {
        EXPECT_EQ(box->itemText(row), names.at(row));
        EXPECT_EQ(box->itemData(row).toString(), values.at(row));
    }
    EXPECT_EQ(LanguagePicker::values(), values);
    EXPECT_EQ(box->currentData().toString(), "system");
    EXPECT_TRUE(box->isEnabled());
    EXPECT_EQ(help(), AppLocalizationsEn().languagePickerHelp());
    EXPECT_EQ(test::findByKey<TextView>(&window, QStringLiteral("language-picker-label"))->text(),
        AppLocalizationsEn().mobileSettingsGroupLanguage());
    test::grabPng(&window, QStringLiteral("language-picker-en"));
}

TEST_F(LanguagePickerTest, ChoosingAnEntryStoresItsValueAndSwitchesTheLanguage)
{
    choose(QStringLiteral("Português (Brasil)"));
    EXPECT_EQ(preference.selection(), "pt_BR");
    EXPECT_EQ(dirs.readSupportFile(kFile), "pt_BR");
    test::settle();
    EXPECT_EQ(list()->currentData().toString(), "pt_BR");
    // The window is in Brazilian Portuguese now, the picker's own texts included; the names stay.
    EXPECT_EQ(help(), AppLocalizationsPtBr().languagePickerHelp());
    EXPECT_EQ(list()->itemText(0), AppLocalizationsPtBr().languageFollowDevice());
    EXPECT_EQ(list()->itemText(1), "English");
    EXPECT_FALSE(picker->isSaving());
    test::grabPng(&window, QStringLiteral("language-picker-pt-br"));

    choose(AppLocalizationsPtBr().languageFollowDevice());
    EXPECT_EQ(preference.selection(), "system");
    EXPECT_EQ(dirs.readSupportFile(kFile), "system");
    test::settle();
    EXPECT_EQ(list()->currentData().toString(), "system");
    EXPECT_EQ(help(), AppLocalizationsEn().languagePickerHelp());
}

TEST_F(LanguagePickerTest, TheListCannotOpenWhileTheChoiceIsBeingSaved)
{
    // The preference notifies inside its save, while the picker still waits for it.
    int checked = 0;
    QObject::connect(&preference, &LanguagePreference::changed, picker, [&] {
        ++checked;
        EXPECT_TRUE(picker->isSaving());
        EXPECT_FALSE(list()->isEnabled());
        QTest::mouseClick(list(), Qt::LeftButton);
        EXPECT_FALSE(list()->view()->isVisible());
    });
    choose("Deutsch");
    EXPECT_EQ(checked, 1);
    EXPECT_EQ(preference.selection(), "de");
    // Saved: the list opens again.
    EXPECT_FALSE(picker->isSaving());
    EXPECT_TRUE(list()->isEnabled());
    test::click(list());
    EXPECT_TRUE(list()->view()->isVisible());
    list()->hidePopup();
}

TEST_F(LanguagePickerTest, AChoiceThatCannotBeSavedSaysSoAndKeepsThePreviousOne)
{
    choose(QStringLiteral("Français"));
    ASSERT_EQ(preference.selection(), "fr");
    test::ReadOnlyFolder locked(dirs.directories().applicationSupport());
    if (!locked.readOnly())
        GTEST_SKIP() << "this file system lets root write into a read-only folder";

    choose("Italiano");
    EXPECT_EQ(preference.selection(), "fr");
    EXPECT_EQ(dirs.readSupportFile(kFile), "fr");
    MessageBar *bar = MessageBar::of(picker);
    ASSERT_TRUE(bar->isShowing());
    // In the language in force when the choice was made.
    EXPECT_EQ(bar->text(), AppLocalizationsFr().languageSaveFailed());
    test::settle();
    EXPECT_EQ(list()->currentData().toString(), "fr");
    EXPECT_FALSE(picker->isSaving());
    EXPECT_TRUE(list()->isEnabled());
    test::grabPng(&window, QStringLiteral("language-picker-save-failed"));
}

TEST(LanguagePickerWithoutPreference, ShowsFollowDeviceAndIsDisabled)
{
    QWidget window;
    auto *picker = new LanguagePicker(&window);
    EXPECT_EQ(picker->preference(), nullptr);
    picker->setGeometry(0, 0, 300, picker->heightForWidth(300));
    test::showAt(&window, QSize(300, 200));
    auto *box = test::findByKey<QComboBox>(&window, QStringLiteral("language-picker"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->currentData().toString(), "system");
    EXPECT_FALSE(box->isEnabled());
}

} // namespace
} // namespace lagwarden
