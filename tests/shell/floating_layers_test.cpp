#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QScrollBar>

#include "screen_faults.h"
#include "state/shell/shell_state.h"
#include "support/screen_shell_window.h"
#include "support/screen_test_kit.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/desktop/desktop_navigation.h"
#include "ui/desktop/shell/desktop_shell.h"
#include "ui/desktop/support/feedback_host.h"

namespace lagwarden {
namespace {

class FloatingLayers : public ::testing::Test {
protected:
    void start(QSize size)
    {
        window = std::make_unique<test::ShellWindow>(AppLocale::fromName(QStringLiteral("en")), 4);
        ASSERT_TRUE(window->loaded);
        window->showAt(size);
        shell = window->shell;
    }

    // The floating elements as the screen check names them.
    QList<std::pair<QWidget *, QString>> floating() const
    {
        QList<std::pair<QWidget *, QString>> shown;
        if (QWidget *button = shell->feedback()->button(); button->isVisible())
            shown.append({ button, QStringLiteral("the Feedback button") });
        if (QWidget *overlay = test::findByKey(shell, QStringLiteral("network-overlay"));
            overlay && overlay->isVisible())
            shown.append({ overlay, QStringLiteral("the network overlay") });
        return shown;
    }

    // The controls under a floating element with every page at every scroll position, a third of a page
    // apart.
    QStringList coveredAtAnyPosition()
    {
        QStringList faults;
        const auto look = [&] {
            for (const auto &[cover, name] : floating())
                faults += coveredControls(shell, QRect(cover->mapTo(shell, QPoint()), cover->size()), cover, name);
        };
        look();
        for (QAbstractScrollArea *area : shell->findChildren<QAbstractScrollArea *>()) {
            QScrollBar *bar = area->verticalScrollBar();
            if (!area->isVisible() || bar->maximum() <= 0)
                continue;
            const int step = std::max(40, area->viewport()->height() / 3);
            for (int position = 0;; position = std::min(position + step, bar->maximum())) {
                bar->setValue(position);
                look();
                if (position >= bar->maximum())
                    break;
            }
            bar->setValue(0);
        }
        faults.removeDuplicates();
        return faults;
    }

    // Every section, the assistant's page and its side panel, without the overlay and with it.
    void expectNoneCovered(QSize size)
    {
        start(size);
        for (const bool overlay : { false, true }) {
            SCOPED_TRACE(overlay ? "with the overlay" : "without the overlay");
            window->features.shell->setOverlayVisible(overlay);
            test::settle();
            ASSERT_EQ(test::isShownIn(shell, QStringLiteral("network-overlay")), overlay);
            QList<DesktopSection> sections = shortcutSections();
            sections.append(DesktopSection::aiDoctor);
            for (const DesktopSection section : sections) {
                shell->_select(section);
                test::settle();
                const QStringList faults = coveredAtAnyPosition();
                EXPECT_TRUE(faults.isEmpty()) << sectionName(section).toStdString() << ":\n"
                                              << faults.join(u'\n').toStdString();
            }
            shell->_select(DesktopSection::home);
            shell->_toggleAiPanel();
            test::settle();
            const QStringList faults = coveredAtAnyPosition();
            EXPECT_TRUE(faults.isEmpty()) << "side panel:\n" << faults.join(u'\n').toStdString();
            shell->_toggleAiPanel();
            test::settle();
        }
    }

    std::unique_ptr<test::ShellWindow> window;
    DesktopShell *shell = nullptr;
};

// The Feedback button covered "Run full check" on Home at 1440 and "Run diagnostics" on Investigate at 760
// on a page's first screen; the overlay of a game session pushed it over "Save as evidence" and itself
// covered the assistant's send button and the Auto-Boost switch. The pages now end above the strip both
// stand in: no control lies under either at any scroll position, in any section, at either size.
TEST_F(FloatingLayers, NoControlLiesUnderThemAtAnyScrollPositionInTheNarrowestWindow)
{
    expectNoneCovered(QSize(760, 640));
}

TEST_F(FloatingLayers, NoControlLiesUnderThemAtAnyScrollPositionInALargeWindow)
{
    expectNoneCovered(QSize(1440, 900));
}

} // namespace
} // namespace lagwarden
