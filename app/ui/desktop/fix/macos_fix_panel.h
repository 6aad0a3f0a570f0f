#pragma once

#include <optional>

#include <QList>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "services/fix/macos_fix_service.h"
#include "ui/design_system/layout/responsive_widget.h"

namespace lagwarden {

class OptimizationController;
class PrimaryAction;
class SecondaryAction;
class SurfacePanel;
class TextView;

// The content of a fix panel: the intro, the lines of the review or result, the failure text, the note
// that the fix is unavailable on this system, and the buttons in a wrapping row.
class MacosFixContent : public ResponsiveWidget {
    Q_OBJECT
public:
    explicit MacosFixContent(QWidget *parent = nullptr);
    // One text view per line, reused by position; the rest are hidden.
    void setLines(const QString &keyPrefix, const QStringList &lines);

    TextView *intro;
    QList<TextView *> lines;
    TextView *failure;
    TextView *unavailable;
    SecondaryAction *measure;
    PrimaryAction *apply;

protected:
    int arrange(int width, bool apply) const override;
};

// One of the two macOS fixes of the fix section: "Measure" asks the controller for a review, "Apply change"
// applies its proposal and shows the latency before and after. The review, the result and the running and
// failed flags live as long as the panel; a run that ends after the panel has gone changes nothing. A
// declined administrator prompt leaves the panel as it was; every other failure shows one text, never
// the failure's own. On a system without the macOS tools the panel offers neither button and says that
// the fix is not available there.
class MacosFixPanel : public ResponsiveWidget {
    Q_OBJECT
public:
    MacosFixPanel(OptimizationController *controller, MacosFixKind kind, QWidget *parent = nullptr);

    const std::optional<MacosFixReview> &review() const { return _review; }
    const std::optional<MacosFixResult> &result() const { return _result; }
    bool running() const { return _running; }
    bool failed() const { return _failed; }

protected:
    int arrange(int width, bool apply) const override;

private:
    void _refresh();
    void _start(bool apply);
    static QCoro::Task<void> _run(
        QPointer<MacosFixPanel> self, QPointer<OptimizationController> controller, bool apply);

    QPointer<OptimizationController> _controller;
    MacosFixKind _kind;
    QString _key;
    SurfacePanel *_panel;
    MacosFixContent *_content;
    std::optional<MacosFixReview> _review;
    std::optional<MacosFixResult> _result;
    bool _running = false;
    bool _failed = false;
};

} // namespace lagwarden
