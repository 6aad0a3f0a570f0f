#pragma once

#include <functional>
#include <memory>

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

namespace lagwarden {

class ActionButton;
class FeedbackService;

struct FeedbackHostProps {
    QString screenName; // the section shown, by its value name ("home")
    int lift = 0; // extra distance of the button from the bottom edge
    int compactWidth = 0; // below this width the button shows its icon only
    std::function<void(const QString &event)> eventSink;
    int clearRight = 0; // extra distance from the right edge: room for what stands beside it
};

// Wraps the shell's content with the floating Feedback button, which lies outside the capture area so
// that it never shows in a screenshot (neither do the window's dialogs). Owns the window's one feedback
// client, made on first use and disposed with the host, and the one feedback dialog.
class FeedbackHost : public QWidget {
    Q_OBJECT
public:
    // A PNG larger than this is never sent.
    static constexpr qsizetype screenshotLimit = 2 * 1024 * 1024;

    using MakeService = std::function<std::unique_ptr<FeedbackService>()>;

    // Takes `content` in as the capture area.
    FeedbackHost(QWidget *content, MakeService makeService, QWidget *parent = nullptr);
    ~FeedbackHost() override;

    void setProps(FeedbackHostProps props);
    const FeedbackHostProps &props() const { return _props; }
    QWidget *content() const { return _content; }
    ActionButton *button() const { return _button; }
    bool isDialogOpen() const { return _dialogOpen; }

    // The content as PNG at the first ratio of 1.0, 0.6 and 0.4 whose image is at most `limit` bytes.
    // Throws FeedbackException when none is.
    QByteArray _capture(qsizetype limit = screenshotLimit) const;
    // `content` drawn at `ratio` of its size (at least 1 x 1) and encoded as PNG; empty when encoding failed.
    static QByteArray capturePng(QWidget *content, double ratio);
    // Opens the dialog unless it is open.
    void _show();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void _place();
    void _send(const QString &event) const;
    QCoro::Task<void> _runDialog();
    FeedbackService *_service();

    QWidget *_content;
    ActionButton *_button;
    MakeService _makeService;
    std::unique_ptr<FeedbackService> _feedback;
    FeedbackHostProps _props;
    bool _dialogOpen = false;
    bool _shownOnce = false;
};

} // namespace lagwarden
