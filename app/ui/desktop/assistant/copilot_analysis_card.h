#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include "models/assistant/copilot_analysis.h"
#include "models/home/bufferbloat_grade.h"
#include "ui/design_system/panels/host_fix_view.h"

class QHBoxLayout;
class QVBoxLayout;

namespace lagwarden {

class IconView;
class ProgressSpinner;
class TextView;

// A themed push button with an 18 px icon, or a 14 px spinning indicator while busy, before its label.
// The label is plain text; `labelText()` reads it.
class AiActionButton : public QPushButton {
    Q_OBJECT
public:
    enum class Look { filled, outlined, text };
    AiActionButton(Look look, QWidget *parent = nullptr);

    void setContent(const QString &label, const std::optional<QString> &iconName, bool busy = false);
    QString labelText() const;
    bool isBusy() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent *event) override;

private:
    void _restyle();

    Look _look;
    std::optional<QString> _iconName;
    QHBoxLayout *_row = nullptr;
    IconView *_icon = nullptr;
    ProgressSpinner *_spinner = nullptr;
    TextView *_label = nullptr;
};

struct CopilotAnalysisCardProps {
    std::optional<CopilotAnalysis> analysis;
    bool analyzing = false;
    bool hasData = false; // a connection test exists that the analysis can read
    std::function<void()> onAnalyze;
    std::optional<QString> error;
    QList<HostFixView> hostFixes;
    std::function<void()> onReview; // absent: the rows' buttons are disabled Apply buttons
    std::optional<QString> applyingOperation;
    std::optional<QString> applyDisabledReason;
};

// The assistant's verdict card ("copilot-analysis-card"): the Analyze button ("copilot-analyze"), the
// summary with its confidence, the likely causes, what to do, and the suggested host fixes, each leading to
// the fix section. Every text of the analysis and the error is the service's, shown as plain text. A
// stateless view: the screen gives new props on every controller change.
class CopilotAnalysisCard : public QWidget {
    Q_OBJECT
public:
    explicit CopilotAnalysisCard(QWidget *parent = nullptr);
    void setProps(CopilotAnalysisCardProps props);
    const CopilotAnalysisCardProps &props() const { return _props; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _rebuild();
    void _section(QVBoxLayout *column, const QString &key, const QString &title, const QStringList &lines);
    QWidget *_fixRow(const HostFixView &fix);

    CopilotAnalysisCardProps _props;
    bool _built = false;
    AiActionButton *_analyze = nullptr;
    QWidget *_body = nullptr;
};

struct GradeExplanationCardProps {
    BufferbloatGrade grade = BufferbloatGrade::c;
    std::optional<CopilotAnalysis> analysis; // of this very result
    bool analyzing = false;
    std::function<void()> onExplain;
    std::optional<QString> error;
    std::function<void()> onReviewFixes;
};

// The card under a poor grade ("grade-explanation" until an analysis exists): offers the assistant's
// explanation of the result, then shows it in the layout of the verdict card.
class GradeExplanationCard : public QWidget {
    Q_OBJECT
public:
    explicit GradeExplanationCard(QWidget *parent = nullptr);
    void setProps(GradeExplanationCardProps props);
    const GradeExplanationCardProps &props() const { return _props; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _rebuild();

    GradeExplanationCardProps _props;
    bool _built = false;
    QVBoxLayout *_column = nullptr;
};

} // namespace lagwarden
