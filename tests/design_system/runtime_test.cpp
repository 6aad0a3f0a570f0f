#include <memory>
#include <optional>

#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include "core/async.h"
#include "support/screen_test_kit.h"
#include "support/wait_for.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/runtime/after_next_frame.h"
#include "ui/runtime/dialog_layer.h"
#include "ui/runtime/keyed_list.h"
#include "ui/runtime/message_bar.h"
#include "ui/runtime/screen_binding.h"
#include "ui/runtime/view_guard.h"

namespace lagwarden {
namespace {

// Stands in for the controller: anything with a changed() signal can drive a screen.
class FakeSource : public QObject {
    Q_OBJECT
public:
    int value = 0;
    void set(int next)
    {
        value = next;
        emit changed();
    }
Q_SIGNALS:
    void changed();
};

TEST(ScreenBinding, RefreshesNowAndOnceAfterABurstOfChanges)
{
    FakeSource source;
    auto screen = std::make_unique<QWidget>();
    std::vector<int> seen;
    ScreenBinding *binding = bindScreen(screen.get(), &source, [&] { seen.push_back(source.value); });
    EXPECT_EQ(seen, std::vector<int> { 0 });
    source.set(1);
    source.set(2);
    source.set(3);
    EXPECT_EQ(seen.size(), 1u); // not inside the notifier
    test::settle();
    EXPECT_EQ(seen, (std::vector<int> { 0, 3 }));
    EXPECT_EQ(binding->refreshCount(), 2);
    // A screen that is gone is never refreshed again.
    source.set(4);
    screen.reset();
    test::settle();
    EXPECT_EQ(seen, (std::vector<int> { 0, 3 }));
}

struct Item {
    QString id;
    QString text;
};

TEST(KeyedList, ReusesRowsByKeySoTypedTextAndFocusSurvive)
{
    QWidget host;
    auto *layout = new QVBoxLayout(&host);
    KeyedList<QLineEdit> list(&host);
    int made = 0;
    const auto sync = [&](const QList<Item> &items) {
        const QList<QLineEdit *> rows = list.sync(
            items, [](const Item &item) { return item.id; },
            [&](const Item &item) {
                ++made;
                auto *edit = new QLineEdit;
                edit->setObjectName(QStringLiteral("row-") + item.id);
                return edit;
            },
            [](QLineEdit *edit, const Item &item) { edit->setPlaceholderText(item.text); });
        placeInOrder(layout, rows);
        return rows;
    };
    sync({ { "a", "first" }, { "b", "second" } });
    test::showAt(&host, QSize(300, 200));
    QLineEdit *b = list.row(QStringLiteral("b"));
    ASSERT_NE(b, nullptr);
    b->setFocus();
    test::type(b, QStringLiteral("typed"));
    QPointer<QLineEdit> a = list.row(QStringLiteral("a"));

    // Reordered, one gone, one new: b is the same widget with its text and focus.
    const QList<QLineEdit *> rows = sync({ { "c", "third" }, { "b", "second again" } });
    test::settle();
    EXPECT_EQ(made, 3);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[1], b);
    EXPECT_EQ(b->text(), QStringLiteral("typed"));
    EXPECT_EQ(b->placeholderText(), QStringLiteral("second again"));
    EXPECT_TRUE(b->hasFocus());
    EXPECT_TRUE(a.isNull()); // the row of a key that is gone is deleted
    EXPECT_EQ(layout->indexOf(rows[0]), 0);
    EXPECT_EQ(layout->indexOf(rows[1]), 1);
    EXPECT_LT(rows[0]->y(), rows[1]->y());
}

TEST(KeyedList, ARowMayRemoveItselfFromItsOwnClick)
{
    QWidget host;
    auto *layout = new QVBoxLayout(&host);
    KeyedList<QPushButton> list(&host);
    QList<Item> items { { "a", "A" }, { "b", "B" } };
    std::function<void()> sync;
    sync = [&] {
        placeInOrder(layout,
            list.sync(
                items, [](const Item &item) { return item.id; },
                [&](const Item &item) {
                    auto *button = new QPushButton(item.text);
                    button->setObjectName(QStringLiteral("row-") + item.id);
                    QObject::connect(button, &QPushButton::clicked, [&, id = item.id] {
                        items.removeIf([&](const Item &i) { return i.id == id; });
                        sync(); // the clicked row goes while its click is handled
                    });
                    return button;
                },
                [](QPushButton *, const Item &) {}));
    };
    sync();
    test::showAt(&host, QSize(200, 120));
    QPointer<QPushButton> a = list.row(QStringLiteral("a"));
    test::click(a);
    EXPECT_TRUE(a.isNull());
    EXPECT_EQ(list.size(), 1);
    EXPECT_NE(list.row(QStringLiteral("b")), nullptr);
}

TEST(AfterNextFrame, RunsInOrderAfterPendingEventsAndNotForAGoneContext)
{
    std::vector<int> order;
    auto context = std::make_unique<QObject>();
    auto gone = std::make_unique<QObject>();
    afterNextFrame(context.get(), [&] {
        order.push_back(1);
        afterNextFrame(context.get(), [&] { order.push_back(3); }); // waits for the frame after
    });
    afterNextFrame(gone.get(), [&] { order.push_back(99); });
    std::vector<int> seenBySecond;
    afterNextFrame(context.get(), [&] {
        order.push_back(2);
        seenBySecond = order;
    });
    gone.reset();
    EXPECT_TRUE(order.empty());
    ASSERT_TRUE(test::spinUntil([&] { return order.size() >= 3; }));
    // The one asked for from inside the first frame came after everything of that frame.
    EXPECT_EQ(seenBySecond, (std::vector<int> { 1, 2 }));
    EXPECT_EQ(order, (std::vector<int> { 1, 2, 3 }));
}

class DialogLayerTest : public ::testing::Test {
protected:
    void SetUp() override { test::showAt(&window, QSize(900, 700)); }

    // Starts a confirmation and returns where its answer lands.
    std::shared_ptr<std::optional<bool>> ask()
    {
        auto answer = std::make_shared<std::optional<bool>>();
        detach(record(DialogLayer::of(&window), answer), QStringLiteral("dialog test"));
        test::settle();
        return answer;
    }

    static QCoro::Task<void> record(DialogLayer *layer, std::shared_ptr<std::optional<bool>> answer)
    {
        ConfirmDialogProps props;
        props.key = QStringLiteral("changes-undo-all");
        props.title = QStringLiteral("Undo all changes?");
        props.message = QStringLiteral("Two settings go back to what they were.");
        props.confirmLabel = QStringLiteral("Undo all");
        *answer = co_await layer->confirm(std::move(props));
    }

    QWidget window;
};

TEST_F(DialogLayerTest, ConfirmAnswersYes)
{
    const auto answer = ask();
    DialogLayer *layer = DialogLayer::of(&window);
    ASSERT_EQ(layer->openCount(), 1);
    EXPECT_TRUE(layer->isVisible());
    EXPECT_EQ(layer->geometry(), window.rect());
    auto *confirm = test::findByKey<ActionButton>(&window, QStringLiteral("changes-undo-all-confirm"));
    auto *cancel = test::findByKey<ActionButton>(&window, QStringLiteral("changes-undo-all-cancel"));
    ASSERT_TRUE(confirm && cancel);
    EXPECT_EQ(cancel->text(), QStringLiteral("Cancel")); // the catalog's word
    EXPECT_EQ(confirm->currentBackground(), QColor(0x22D3EE));
    test::click(confirm);
    ASSERT_TRUE(test::spinUntil([&] { return answer->has_value(); }));
    EXPECT_TRUE(**answer);
    EXPECT_EQ(layer->openCount(), 0);
    EXPECT_FALSE(layer->isVisible());
}

TEST_F(DialogLayerTest, CancelEscapeAndOutsideClickAnswerNo)
{
    enum class Way { cancel, escape, outside };
    for (const Way way : { Way::cancel, Way::escape, Way::outside }) {
        SCOPED_TRACE(int(way));
        const auto answer = ask();
        DialogLayer *layer = DialogLayer::of(&window);
        ASSERT_EQ(layer->openCount(), 1);
        QWidget *card = layer->topDialog();
        switch (way) {
        case Way::cancel:
            test::click(test::findByKey(&window, QStringLiteral("changes-undo-all-cancel")));
            break;
        case Way::escape:
            test::pressKey(&window, Qt::Key_Escape);
            break;
        case Way::outside:
            // A click inside the dialog is not an answer; one beside it is.
            test::clickAt(card, QPoint(card->width() / 2, 30));
            EXPECT_EQ(layer->openCount(), 1);
            test::clickAt(layer, QPoint(10, 10));
            break;
        }
        ASSERT_TRUE(test::spinUntil([&] { return answer->has_value(); }));
        EXPECT_FALSE(**answer);
        EXPECT_EQ(layer->openCount(), 0);
    }
}

TEST_F(DialogLayerTest, AnUndismissibleDialogIgnoresEscapeAndTheWindowGoingAwayAnswersNone)
{
    auto window2 = std::make_unique<QWidget>();
    test::showAt(window2.get(), QSize(600, 400));
    DialogLayer *layer = DialogLayer::of(window2.get());
    auto answer = std::make_shared<std::optional<std::optional<int>>>();
    DialogRequest request;
    request.key = QStringLiteral("installing");
    request.title = QStringLiteral("Downloading");
    request.dismissible = false;
    detach([](DialogLayer *layer, DialogRequest request,
               std::shared_ptr<std::optional<std::optional<int>>> answer) -> QCoro::Task<void> {
        *answer = co_await layer->show(std::move(request));
    }(layer, request, answer));
    test::settle();
    test::pressKey(window2.get(), Qt::Key_Escape);
    test::clickAt(layer, QPoint(5, 5));
    test::settle();
    EXPECT_EQ(layer->openCount(), 1);
    window2.reset();
    ASSERT_TRUE(test::spinUntil([&] { return answer->has_value(); }));
    EXPECT_EQ(**answer, std::nullopt);
}

TEST_F(DialogLayerTest, AFlowStopsWhenItsViewIsGone)
{
    auto view = std::make_unique<QWidget>(&window);
    bool continued = false;
    bool finished = false;
    detach([](QWidget *view, bool *continued, bool *finished) -> QCoro::Task<void> {
        ViewGuard guard(view);
        ConfirmDialogProps props;
        props.key = QStringLiteral("q");
        props.confirmLabel = QStringLiteral("Yes");
        const bool yes = co_await DialogLayer::of(view)->confirm(std::move(props));
        *finished = true;
        if (!guard || !yes)
            co_return;
        *continued = true;
    }(view.get(), &continued, &finished));
    test::settle();
    view.reset();
    test::click(test::findByKey(&window, QStringLiteral("q-confirm")));
    ASSERT_TRUE(test::spinUntil([&] { return finished; }));
    EXPECT_FALSE(continued);
}

TEST_F(DialogLayerTest, ActionsTooWideForOneLineStackWithoutOverlapping)
{
    DialogRequest request;
    request.key = QStringLiteral("wide");
    request.title = QStringLiteral("Update required");
    for (const char *key : { "first", "second", "third" }) {
        DialogAction action;
        action.key = QString::fromLatin1(key);
        action.label = QStringLiteral("A rather long label for %1").arg(QString::fromLatin1(key));
        request.actions.append(action);
    }
    DialogLayer *layer = DialogLayer::of(&window);
    detach(layer->show(std::move(request)), QStringLiteral("dialog test"));
    test::settle();
    QWidget *card = layer->topDialog();
    ASSERT_NE(card, nullptr);
    QList<QRect> placed;
    for (const char *key : { "first", "second", "third" }) {
        QWidget *button = test::findByKey(card, QString::fromLatin1(key));
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(card->rect().contains(button->geometry())) << key;
        for (const QRect &other : placed)
            EXPECT_FALSE(other.intersects(button->geometry())) << key;
        placed.append(button->geometry());
    }
    // In their order, top to bottom, at the right edge.
    EXPECT_LT(placed[0].top(), placed[1].top());
    EXPECT_LT(placed[1].top(), placed[2].top());
    EXPECT_EQ(placed[0].right(), placed[2].right());
    layer->closeAll();
    test::settle();
}

TEST_F(DialogLayerTest, TheCardFollowsItsContentAsItGrowsAndShrinks)
{
    // Content laid out by a plain layout, with a part that appears only after the dialog opened.
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new QLineEdit(content));
    auto *later = new QWidget(content);
    later->setFixedHeight(260);
    later->hide();
    column->addWidget(later);
    ConfirmDialogProps props;
    props.key = QStringLiteral("growing");
    props.title = QStringLiteral("Attach a picture");
    props.content = content;
    props.confirmLabel = QStringLiteral("Send");
    DialogLayer *layer = DialogLayer::of(&window);
    detach(layer->confirm(std::move(props)), QStringLiteral("dialog test"));
    test::settle();
    QWidget *card = layer->topDialog();
    ASSERT_NE(card, nullptr);
    QWidget *confirm = test::findByKey(card, QStringLiteral("growing-confirm"));
    ASSERT_NE(confirm, nullptr);
    const QRect opened = card->geometry();

    const auto placedWholly = [&] {
        EXPECT_TRUE(card->rect().contains(confirm->geometry()));
        EXPECT_TRUE(card->rect().contains(content->geometry()));
        EXPECT_TRUE(layer->rect().contains(card->geometry()));
        EXPECT_LE(std::abs(card->geometry().center().y() - layer->rect().center().y()), 1);
    };
    later->show();
    test::settle();
    EXPECT_GE(card->height(), opened.height() + 260);
    EXPECT_EQ(card->width(), opened.width());
    placedWholly();

    later->hide();
    test::settle();
    EXPECT_EQ(card->geometry(), opened);
    placedWholly();
    layer->closeAll();
    test::settle();
}

TEST_F(DialogLayerTest, AFlowClosesItsOwnDialogUnderAnother)
{
    DialogLayer *layer = DialogLayer::of(&window);
    DialogRequest lower;
    lower.key = QStringLiteral("lower");
    lower.dismissible = false;
    auto lowerAnswer = std::make_shared<std::optional<std::optional<int>>>();
    const auto record = [](QCoro::Task<std::optional<int>> shown,
                            std::shared_ptr<std::optional<std::optional<int>>> answer) -> QCoro::Task<void> {
        *answer = co_await std::move(shown);
    };
    detach(record(layer->show(std::move(lower)), lowerAnswer), QStringLiteral("dialog test"));
    QWidget *own = layer->topDialog();
    const auto upper = ask();
    ASSERT_EQ(layer->openCount(), 2);
    EXPECT_TRUE(layer->isOpen(own));

    layer->close(own, 7);
    ASSERT_TRUE(test::spinUntil([&] { return lowerAnswer->has_value(); }));
    EXPECT_EQ(**lowerAnswer, 7);
    EXPECT_FALSE(layer->isOpen(own));
    ASSERT_EQ(layer->openCount(), 1);
    EXPECT_EQ(layer->topDialog()->objectName(), QStringLiteral("changes-undo-all"));
    // Closing it again changes nothing.
    layer->close(own, 8);
    EXPECT_EQ(layer->openCount(), 1);
    EXPECT_FALSE(upper->has_value());
    layer->closeAll();
    ASSERT_TRUE(test::spinUntil([&] { return upper->has_value(); }));
}

TEST(MessageBar, ShowsAtTheBottomReplacesAndHidesAfterItsDuration)
{
    QWidget window;
    test::showAt(&window, QSize(800, 600));
    MessageBar *bar = MessageBar::of(&window);
    EXPECT_EQ(MessageBar::of(&window), bar); // one per window
    bar->showMessage(QStringLiteral("Support bundle saved."));
    test::settle();
    EXPECT_TRUE(bar->isShowing());
    EXPECT_EQ(bar->geometry().bottom(), 600 - 16 - 1);
    EXPECT_EQ(bar->geometry().center().x(), 400 - 1);
    bar->showMessage(QStringLiteral("Local history cleared."), std::chrono::milliseconds(20));
    EXPECT_EQ(bar->text(), QStringLiteral("Local history cleared."));
    ASSERT_TRUE(test::spinUntil([&] { return !bar->isShowing(); }));
    // Dialogs stay above it.
    bar->showMessage(QStringLiteral("Again"), std::chrono::milliseconds(0));
    ConfirmDialogProps props;
    props.key = QStringLiteral("over");
    props.confirmLabel = QStringLiteral("OK");
    detach(DialogLayer::of(&window)->confirm(std::move(props)));
    bar->showMessage(QStringLiteral("Again and again"), std::chrono::milliseconds(0));
    test::settle();
    const QObjectList order = window.children();
    EXPECT_GT(order.indexOf(DialogLayer::of(&window)), order.indexOf(bar));
    DialogLayer::of(&window)->closeAll();
    test::settle();
}

} // namespace
} // namespace lagwarden

#include "runtime_test.moc"
