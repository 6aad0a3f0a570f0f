#include "ui/desktop/support/feedback_host.h"

#include <random>

#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "services/support/feedback_service.h"
#include "support/http_test_server.h"
#include "support/identity_fakes.h"
#include "support/screen_test_kit.h"
#include "support/wait_for.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/text/text_view.h"
#include "ui/desktop/support/feedback_copy.h"
#include "ui/runtime/dialog_layer.h"

namespace lagwarden {
namespace {

using test::findByKey;
using test::HttpResponse;

// A screen of one colour, or of noise that no PNG can compress.
class Painted : public QWidget {
public:
    explicit Painted(bool noisy)
        : _noisy(noisy)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        if (!_noisy) {
            painter.fillRect(rect(), QColor(0x12, 0x34, 0x56));
            return;
        }
        if (_noise.size() != size()) {
            std::mt19937 random(11);
            _noise = QImage(size(), QImage::Format_RGB32);
            for (int y = 0; y < _noise.height(); ++y) {
                auto *line = reinterpret_cast<QRgb *>(_noise.scanLine(y));
                for (int x = 0; x < _noise.width(); ++x)
                    line[x] = 0xff000000u | (random() & 0xffffffu);
            }
        }
        painter.drawImage(0, 0, _noise);
    }

private:
    bool _noisy;
    QImage _noise;
};

class FeedbackHostTest : public ::testing::Test {
protected:
    void make(QSize size = QSize(900, 600), bool noisy = false)
    {
        site.route("POST", QStringLiteral("/api/feedback"), [this](const test::HttpRequest &) { return answer; });
        window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        host = new FeedbackHost(
            new Painted(noisy),
            [this] {
                ++servicesMade;
                return std::make_unique<FeedbackService>(
                    std::make_shared<test::FixedIdentityStore>(), withoutSite ? QString() : site.baseUrl());
            },
            window.get());
        layout->addWidget(host);
        host->setProps({ QStringLiteral("watch"), 0, 0, [this](const QString &event) { events.push_back(event); }, 0 });
        test::showAt(window.get(), size);
    }
    QWidget *dialog() const
    {
        QWidget *top = DialogLayer::of(window.get())->topDialog();
        return top && top->objectName() == QStringLiteral("feedback-dialog") ? top : nullptr;
    }
    template <typename T = QWidget> T *part(const char *key) const
    {
        return dialog() ? findByKey<T>(dialog(), QString::fromLatin1(key)) : nullptr;
    }
    int count(const char *event) const
    {
        return int(std::count(events.begin(), events.end(), QString::fromLatin1(event)));
    }

    test::HttpTestServer site;
    HttpResponse answer = HttpResponse::json(200, Json { { "ok", true }, { "screenshot", true } });
    std::unique_ptr<QWidget> window;
    FeedbackHost *host = nullptr;
    std::vector<QString> events;
    int servicesMade = 0;
    bool withoutSite = false; // as a build that names no web site makes the service
};

TEST_F(FeedbackHostTest, TheButtonFloatsAtTheBottomRightAboveTheLift)
{
    make();
    ActionButton *button = host->button();
    EXPECT_EQ(button->text(), feedbackCopy(host)[0]);
    EXPECT_EQ(button->toolTip(), feedbackCopy(host)[0]);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->geometry().right() + 1, host->width() - 16);
    EXPECT_EQ(button->geometry().bottom() + 1, host->height() - 16);
    // The label fits whole at its natural size.
    EXPECT_GE(button->labelView()->width(), int(button->labelView()->naturalWidth()));

    FeedbackHostProps props = host->props();
    props.lift = 80;
    host->setProps(props);
    EXPECT_EQ(button->geometry().bottom() + 1, host->height() - 16 - 80);
    test::grabPng(window.get(), QStringLiteral("feedback-button"));

    // Narrower than the compact width: the icon alone, in a button about as wide as it is high.
    props.compactWidth = host->width() + 1;
    host->setProps(props);
    EXPECT_TRUE(button->text().isEmpty());
    EXPECT_EQ(button->toolTip(), feedbackCopy(host)[0]);
    EXPECT_LE(std::abs(button->width() - button->height()), 4);
    EXPECT_EQ(button->geometry().right() + 1, host->width() - 16);
    test::click(button);
    EXPECT_NE(dialog(), nullptr);
}

TEST_F(FeedbackHostTest, SendNeedsTextOrAScreenshot)
{
    make();
    EXPECT_EQ(count("feedback.shown"), 1);
    test::click(host->button());
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(count("feedback.opened"), 1);
    auto *send = part<QPushButton>("feedback-send");
    ASSERT_NE(send, nullptr);
    EXPECT_FALSE(send->isEnabled());
    auto *text = part<QPlainTextEdit>("feedback-text");
    text->setPlainText(QStringLiteral("   "));
    EXPECT_FALSE(send->isEnabled());
    text->setPlainText(QStringLiteral("Chart flickers"));
    EXPECT_TRUE(send->isEnabled());
    text->setPlainText(QString());
    EXPECT_FALSE(send->isEnabled());
    // "started" goes once, at the first edit.
    EXPECT_EQ(count("feedback.started"), 1);
    test::click(part("feedback-capture"));
    EXPECT_TRUE(send->isEnabled());
    EXPECT_EQ(count("feedback.screenshot_added"), 1);
    EXPECT_TRUE(part("feedback-preview")->isVisible());
    test::grabPng(window.get(), QStringLiteral("feedback-dialog"));
    test::click(part("feedback-remove"));
    EXPECT_FALSE(send->isEnabled());
}

// Whether `view` lies wholly inside the dialog card and inside the window.
::testing::AssertionResult insideCardAndWindow(QWidget *view, QWidget *card, QWidget *window)
{
    if (!view || !card)
        return ::testing::AssertionFailure() << "missing";
    const QRect inCard(view->mapTo(card, QPoint()), view->size());
    const QRect inWindow(view->mapTo(window, QPoint()), view->size());
    if (!card->rect().contains(inCard))
        return ::testing::AssertionFailure() << view->objectName().toStdString() << " at " << inCard.y() << "+"
                                             << inCard.height() << " past the card's height " << card->height();
    if (!window->rect().contains(inWindow))
        return ::testing::AssertionFailure() << view->objectName().toStdString() << " outside the window";
    return ::testing::AssertionSuccess();
}

TEST_F(FeedbackHostTest, TheDialogGrowsToHoldTheScreenshotAndShrinksWhenItGoes)
{
    make(QSize(900, 720));
    test::click(host->button());
    ASSERT_NE(dialog(), nullptr);
    QWidget *card = dialog();
    const int before = card->height();
    EXPECT_TRUE(insideCardAndWindow(part("feedback-send"), card, window.get()));

    test::click(part("feedback-capture"));
    test::settle();
    ASSERT_TRUE(part("feedback-preview")->isVisible());
    EXPECT_GT(card->height(), before);
    for (const char *key : { "feedback-preview", "feedback-remove", "feedback-close", "feedback-send" })
        EXPECT_TRUE(insideCardAndWindow(part(key), card, window.get())) << key;
    // Still in the middle of the window.
    EXPECT_LE(std::abs(card->geometry().center().y() - window->rect().center().y()), 1);
    test::grabPng(window.get(), QStringLiteral("feedback-dialog-with-screenshot"));

    test::click(part("feedback-remove"));
    test::settle();
    EXPECT_EQ(card->height(), before);
    EXPECT_TRUE(insideCardAndWindow(part("feedback-send"), card, window.get()));
}

TEST_F(FeedbackHostTest, TheScreenshotShowsNeitherTheButtonNorTheDialog)
{
    make();
    test::click(host->button());
    ASSERT_NE(dialog(), nullptr);
    QImage image;
    ASSERT_TRUE(image.loadFromData(host->_capture(), "PNG"));
    EXPECT_EQ(image.size(), host->size());
    const QRgb colour = qRgb(0x12, 0x34, 0x56);
    for (const QPoint &at : { QPoint(0, 0), host->button()->geometry().center(), image.rect().center(),
             QPoint(image.width() - 1, image.height() - 1) })
        EXPECT_EQ(image.pixel(at) & 0xffffff, colour & 0xffffff) << at.x() << "," << at.y();
}

TEST_F(FeedbackHostTest, ANoisyWindowIsSentSmallerOrNotAtAll)
{
    make(QSize(1440, 900), true);
    QImage image;
    ASSERT_TRUE(image.loadFromData(host->_capture(), "PNG"));
    // At 1.0 the noise needs about 3.9 MB; at 0.6 it fits in 2 MiB.
    EXPECT_EQ(image.width(), 864);
    window->resize(3000, 2000);
    test::settle();
    EXPECT_THROW(host->_capture(), FeedbackException);
    test::click(host->button());
    test::click(part("feedback-capture"));
    EXPECT_EQ(part<QLabel>("feedback-error")->text(), feedbackCopy(host)[5]);
    EXPECT_TRUE(part("feedback-capture")->isVisible());
    EXPECT_FALSE(part<QPushButton>("feedback-send")->isEnabled());
}

TEST_F(FeedbackHostTest, OneDialogAtATimeAndEachStartsEmpty)
{
    make();
    test::click(host->button());
    part<QPlainTextEdit>("feedback-text")->setPlainText(QStringLiteral("draft"));
    host->_show();
    EXPECT_EQ(DialogLayer::of(window.get())->openCount(), 1);
    test::click(part("feedback-close"));
    test::settle();
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_FALSE(host->isDialogOpen());
    test::click(host->button());
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(part<QPlainTextEdit>("feedback-text")->toPlainText(), QString());
    EXPECT_EQ(count("feedback.opened"), 2);
    EXPECT_EQ(servicesMade, 1); // one client for the host
}

TEST_F(FeedbackHostTest, SendsAndThanksOrKeepsEverythingForAnotherTry)
{
    make();
    test::click(host->button());
    part<QPlainTextEdit>("feedback-text")->setPlainText(QStringLiteral("Chart flickers"));
    test::click(part("feedback-capture"));
    answer = HttpResponse::json(500, Json::object());
    test::click(part("feedback-send"));
    ASSERT_TRUE(test::spinUntil([&] { return count("feedback.send_failed") == 1; }));
    test::settle();
    EXPECT_EQ(part<QLabel>("feedback-error")->text(), feedbackCopy(host)[5]);
    EXPECT_EQ(part<QPlainTextEdit>("feedback-text")->toPlainText(), QStringLiteral("Chart flickers"));
    EXPECT_TRUE(part("feedback-preview")->isVisible());

    answer = HttpResponse::json(200, Json { { "ok", true } }); // the screenshot is not confirmed
    test::click(part("feedback-send"));
    ASSERT_TRUE(test::spinUntil([&] { return count("feedback.sent") == 1; }));
    test::settle();
    const FeedbackCopy copy = feedbackCopy(host);
    EXPECT_EQ(part<QLabel>("feedback-thanks")->text(), copy[7] + QStringLiteral("\n") + copy[6]);
    EXPECT_FALSE(part("feedback-send")->isVisible());
    EXPECT_TRUE(part("feedback-close")->isVisible());
    EXPECT_EQ(site.requests().size(), 2u);
}

TEST_F(FeedbackHostTest, WithoutASiteSendingSaysItIsNotSetUpAndKeepsTheText)
{
    withoutSite = true;
    make();
    test::click(host->button());
    part<QPlainTextEdit>("feedback-text")->setPlainText(QStringLiteral("Chart flickers"));
    test::click(part("feedback-send"));
    ASSERT_TRUE(test::spinUntil([&] { return count("feedback.send_failed") == 1; }));
    test::settle();
    EXPECT_EQ(part<QLabel>("feedback-error")->text(), appStrings(host).vizServiceNotConfigured());
    EXPECT_EQ(part<QPlainTextEdit>("feedback-text")->toPlainText(), QStringLiteral("Chart flickers"));
    EXPECT_TRUE(site.requests().empty());
}

TEST(FeedbackCopy, FollowsTheLanguageAndFallsBackToEnglish)
{
    EXPECT_EQ(feedbackCopy(QStringLiteral("en"))[0], QStringLiteral("Feedback"));
    EXPECT_EQ(feedbackCopy(QStringLiteral("in_ID")).texts, feedbackCopy(QStringLiteral("id")).texts);
    EXPECT_EQ(feedbackCopy(QStringLiteral("id"))[0], QStringLiteral("Masukan"));
    EXPECT_EQ(feedbackCopy(QStringLiteral("ja_JP")).texts, feedbackCopy(QStringLiteral("en")).texts);
    EXPECT_EQ(feedbackCopy(QStringLiteral("pt_BR")).texts, feedbackCopy(QStringLiteral("pt")).texts);
    for (const char *language : { "en", "es", "de", "fr", "it", "pt", "id", "ru", "tr" }) {
        const FeedbackCopy copy = feedbackCopy(QString::fromLatin1(language));
        EXPECT_EQ(copy.texts.size(), 8) << language;
        EXPECT_FALSE(copy.close.isEmpty()) << language;
    }
}

} // namespace
} // namespace lagwarden
