#include "ui/desktop/assistant/copilot_analysis_card.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "ui/design_system/controls/progress_spinner.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/app_style.h"
#include "ui/design_system/theme/icon_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/design_system/theme/lagwarden_type.h"

namespace lagwarden {

namespace {

const QColor fixRowFill { 0x060B14 };

void paintBox(QWidget *widget, const QColor &fill, const QColor &border, qreal radius)
{
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(border, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(box, radius, radius);
}

TextView *plainText(QWidget *parent, const QString &key, const TextStyle &style, const QString &text)
{
    auto *view = new TextView(style, parent);
    view->setObjectName(key);
    view->setText(text);
    return view;
}

TextStyle colored(const TextStyle &style, const QColor &color)
{
    TextStyle copy = style;
    copy.color = color;
    return copy;
}

// A box that paints its own fill and border.
class FixRow : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override { paintBox(this, fixRowFill, LagwardenColors::rule, 10); }
};

// Empties a layout. Its widgets leave the tree at once and are deleted later: the button whose click led
// here is still inside its signal.
void clear(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        if (QLayout *inner = item->layout())
            clear(inner);
        delete item;
    }
}

} // namespace

AiActionButton::AiActionButton(Look look, QWidget *parent)
    : QPushButton(parent)
    , _look(look)
{
    setButtonRole(this,
        look == Look::filled         ? ButtonRole::filled
            : look == Look::outlined ? ButtonRole::outlined
                                     : ButtonRole::text);
    _row = new QHBoxLayout(this);
    _row->setContentsMargins(look == Look::text ? 8 : 16, 8, look == Look::text ? 8 : 18, 8);
    _row->setSpacing(8);
    _icon = new IconView({}, 18, Qt::white, this);
    _spinner = new ProgressSpinner(14, 2, this);
    _label = new TextView(LagwardenType::buttonLabel(), this);
    _label->setWraps(false);
    _row->addWidget(_icon, 0, Qt::AlignVCenter);
    _row->addWidget(_spinner, 0, Qt::AlignVCenter);
    _row->addWidget(_label, 1, Qt::AlignVCenter);
    _spinner->hide();
    _icon->hide();
    _restyle();
}

void AiActionButton::setContent(const QString &label, const std::optional<QString> &iconName, bool busy)
{
    _iconName = iconName;
    _label->setText(label);
    setAccessibleName(label);
    _spinner->setVisible(busy);
    _icon->setVisible(!busy && iconName.has_value());
    _restyle();
    updateGeometry();
}

QString AiActionButton::labelText() const
{
    return _label->text();
}

bool AiActionButton::isBusy() const
{
    return !_spinner->isHidden();
}

QSize AiActionButton::sizeHint() const
{
    const QSize content = _row->sizeHint();
    return QSize(content.width(), std::max(content.height(), 36));
}

QSize AiActionButton::minimumSizeHint() const
{
    return sizeHint();
}

void AiActionButton::changeEvent(QEvent *event)
{
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        _restyle();
}

void AiActionButton::_restyle()
{
    const AppTheme theme = AppStyle::themeOf(this);
    const ButtonTheme &look = _look == Look::filled ? theme.filledButton
        : _look == Look::outlined                   ? theme.outlinedButton
                                                    : theme.textButton;
    const QColor color = isEnabled() ? look.foreground : look.disabledForeground;
    _label->setTextStyle(colored(LagwardenType::buttonLabel(), color));
    if (_iconName)
        _icon->setIcon(AppIcon::filled(*_iconName), 18, color);
}

CopilotAnalysisCard::CopilotAnalysisCard(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("copilot-analysis-card"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);
    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    auto *heading = new TextView(LagwardenType::panelTitleSmall(), this);
    heading->setObjectName(QStringLiteral("copilot-heading"));
    heading->setText(appStrings(this).aiAnalysisHeading());
    header->addWidget(heading, 1, Qt::AlignVCenter);
    _analyze = new AiActionButton(AiActionButton::Look::filled, this);
    _analyze->setObjectName(QStringLiteral("copilot-analyze"));
    connect(_analyze, &QPushButton::clicked, this, [this] {
        if (_props.onAnalyze && _props.hasData && !_props.analyzing)
            _props.onAnalyze();
    });
    header->addWidget(_analyze, 0, Qt::AlignVCenter);
    column->addLayout(header);
    _body = new QWidget(this);
    new QVBoxLayout(_body);
    _body->layout()->setContentsMargins(0, 0, 0, 0);
    _body->layout()->setSpacing(0);
    column->addWidget(_body);
}

void CopilotAnalysisCard::setProps(CopilotAnalysisCardProps props)
{
    const bool same = _built && props.analysis == _props.analysis && props.analyzing == _props.analyzing
        && props.hasData == _props.hasData && props.error == _props.error && props.hostFixes == _props.hostFixes
        && bool(props.onReview) == bool(_props.onReview) && props.applyingOperation == _props.applyingOperation
        && props.applyDisabledReason == _props.applyDisabledReason && bool(props.onAnalyze) == bool(_props.onAnalyze);
    _props = std::move(props);
    if (!same)
        _rebuild();
    _built = true;
}

void CopilotAnalysisCard::_section(
    QVBoxLayout *column, const QString &key, const QString &title, const QStringList &lines)
{
    if (lines.isEmpty())
        return;
    column->addSpacing(16);
    column->addWidget(plainText(_body, key + QStringLiteral("-title"), LagwardenType::panelTitleSmall(), title));
    column->addSpacing(6);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            column->addSpacing(4);
        column->addWidget(plainText(_body, key + QLatin1Char('-') + QString::number(i),
            colored(LagwardenType::bodyPanel(), LagwardenColors::inkSoft), QStringLiteral("— ") + lines.at(i)));
    }
}

QWidget *CopilotAnalysisCard::_fixRow(const HostFixView &fix)
{
    const AppLocalizations &strings = appStrings(this);
    auto *row = new FixRow(_body);
    row->setObjectName(QStringLiteral("copilot-fix-") + fix.operationId);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(12, 12, 12, 12);
    line->setSpacing(12);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    TextStyle labelStyle = colored(LagwardenType::bodyPanel(), LagwardenColors::ink);
    labelStyle.weight = 600;
    texts->addWidget(plainText(row, QStringLiteral("copilot-fix-label-") + fix.operationId, labelStyle, fix.label));
    texts->addWidget(plainText(row, QStringLiteral("copilot-fix-rationale-") + fix.operationId,
        colored(LagwardenType::bodyPanel(), LagwardenColors::inkMuted), fix.rationale));
    line->addLayout(texts, 1);
    AiActionButton *button = nullptr;
    if (_props.onReview) {
        button = new AiActionButton(AiActionButton::Look::outlined, row);
        button->setContent(strings.fixReviewInFix(), std::nullopt);
        connect(button, &QPushButton::clicked, this, [this] {
            if (_props.onReview)
                _props.onReview();
        });
    } else {
        // Fixes are applied in the fix section only; here the row just says what would happen.
        button = new AiActionButton(AiActionButton::Look::filled, row);
        button->setContent(
            _props.applyingOperation == fix.operationId ? strings.deskApplying() : strings.deskApply(), std::nullopt);
        button->setEnabled(false);
    }
    button->setObjectName(QStringLiteral("copilot-fix-review-") + fix.operationId);
    line->addWidget(button, 0, Qt::AlignTop);
    return row;
}

void CopilotAnalysisCard::_rebuild()
{
    const AppLocalizations &strings = appStrings(this);
    _analyze->setContent(_props.analyzing ? strings.deskAnalyzing() : strings.deskAnalyze(),
        QStringLiteral("auto_awesome"), _props.analyzing);
    _analyze->setEnabled(_props.hasData && !_props.analyzing && _props.onAnalyze);

    auto *column = static_cast<QVBoxLayout *>(_body->layout());
    clear(column);
    if (!_props.hasData) {
        column->addSpacing(8);
        column->addWidget(plainText(_body, QStringLiteral("copilot-needs-test"),
            colored(LagwardenType::bodyPanel(), LagwardenColors::inkMuted), strings.aiAnalysisNeedsTest()));
    }
    if (_props.error) {
        column->addSpacing(12);
        column->addWidget(plainText(_body, QStringLiteral("copilot-error"),
            colored(LagwardenType::bodyPanel(), LagwardenColors::danger), *_props.error));
    }
    if (_props.analysis) {
        const CopilotAnalysis &analysis = *_props.analysis;
        column->addSpacing(16);
        column->addWidget(
            plainText(_body, QStringLiteral("copilot-summary"), LagwardenType::verdict(), analysis.summary));
        column->addSpacing(6);
        column->addWidget(plainText(_body, QStringLiteral("copilot-confidence"),
            colored(LagwardenType::bodyPanel(), LagwardenColors::inkLabel),
            strings.deskLatestAnalysisConfidence(analysis.confidence)));
        _section(column, QStringLiteral("copilot-causes"), strings.aiAnalysisLikelyCauses(), analysis.likelyCauses);
        _section(column, QStringLiteral("copilot-actions"), strings.careWhatToDoLabel(), analysis.nextActions);
        if (!_props.hostFixes.isEmpty()) {
            column->addSpacing(18);
            column->addWidget(plainText(_body, QStringLiteral("copilot-fixes-title"), LagwardenType::panelTitleSmall(),
                strings.aiAnalysisFixesTitle()));
            if (_props.applyDisabledReason) {
                column->addSpacing(6);
                column->addWidget(plainText(_body, QStringLiteral("copilot-apply-disabled"),
                    colored(LagwardenType::bodyPanel(), LagwardenColors::caution), *_props.applyDisabledReason));
            }
            column->addSpacing(10);
            for (const HostFixView &fix : _props.hostFixes) {
                column->addWidget(_fixRow(fix));
                column->addSpacing(10);
            }
        }
    }
    updateGeometry();
}

void CopilotAnalysisCard::paintEvent(QPaintEvent *)
{
    paintBox(this, LagwardenColors::surface, LagwardenColors::border, 12);
}

GradeExplanationCard::GradeExplanationCard(QWidget *parent)
    : QWidget(parent)
{
    _column = new QVBoxLayout(this);
    _column->setSpacing(0);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

void GradeExplanationCard::setProps(GradeExplanationCardProps props)
{
    const bool same = _built && props.grade == _props.grade && props.analysis == _props.analysis
        && props.analyzing == _props.analyzing && props.error == _props.error
        && bool(props.onReviewFixes) == bool(_props.onReviewFixes) && bool(props.onExplain) == bool(_props.onExplain);
    _props = std::move(props);
    if (!same)
        _rebuild();
    else if (auto *card = findChild<CopilotAnalysisCard *>(QString(), Qt::FindDirectChildrenOnly))
        card->setProps({ _props.analysis, _props.analyzing, true, _props.onExplain, std::nullopt, {}, {}, {}, {} });
    _built = true;
}

void GradeExplanationCard::_rebuild()
{
    const AppLocalizations &strings = appStrings(this);
    clear(_column);
    if (!_props.analysis) {
        setObjectName(QStringLiteral("grade-explanation"));
        _column->setContentsMargins(16, 16, 16, 16);
        _column->addWidget(plainText(this, QStringLiteral("grade-explanation-title"), LagwardenType::panelTitleSmall(),
            strings.aiExplainGradeTitle(label(_props.grade))));
        _column->addSpacing(6);
        _column->addWidget(plainText(this, QStringLiteral("grade-explanation-body"),
            colored(LagwardenType::bodyPanel(), LagwardenColors::inkMuted), strings.aiExplainGradeBody()));
        _column->addSpacing(12);
        auto *explain = new AiActionButton(AiActionButton::Look::filled, this);
        explain->setObjectName(QStringLiteral("grade-explanation-explain"));
        explain->setContent(_props.analyzing ? strings.deskAnalyzing() : strings.aiExplainGradeButton(),
            QStringLiteral("auto_awesome"), _props.analyzing);
        explain->setEnabled(!_props.analyzing && _props.onExplain);
        connect(explain, &QPushButton::clicked, this, [this] {
            if (_props.onExplain && !_props.analyzing)
                _props.onExplain();
        });
        _column->addWidget(explain, 0, Qt::AlignLeft);
        if (_props.error) {
            _column->addSpacing(10);
            _column->addWidget(plainText(this, QStringLiteral("grade-explanation-error"),
                colored(LagwardenType::bodyPanel(), LagwardenColors::danger), *_props.error));
        }
    } else {
        // The analysis of this result, in the verdict card's layout, without an error or fix rows.
        setObjectName(QStringLiteral("grade-explanation-answer"));
        _column->setContentsMargins(0, 0, 0, 0);
        auto *card = new CopilotAnalysisCard(this);
        card->setProps({ _props.analysis, _props.analyzing, true, _props.onExplain, std::nullopt, {}, {}, {}, {} });
        _column->addWidget(card);
        if (!_props.analysis->hostFixes.isEmpty() && _props.onReviewFixes) {
            auto *review = new AiActionButton(AiActionButton::Look::text, this);
            review->setObjectName(QStringLiteral("grade-explanation-review-fixes"));
            review->setContent(strings.aiExplainReviewFixes(), QStringLiteral("build"));
            connect(review, &QPushButton::clicked, this, [this] {
                if (_props.onReviewFixes)
                    _props.onReviewFixes();
            });
            _column->addWidget(review, 0, Qt::AlignLeft);
        }
    }
    update();
    updateGeometry();
}

void GradeExplanationCard::paintEvent(QPaintEvent *)
{
    if (!_props.analysis)
        paintBox(this, LagwardenColors::surface, LagwardenColors::caution, 12);
}

} // namespace lagwarden
