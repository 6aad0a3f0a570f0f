#include "ui/desktop/this_pc/storage_diagnostics_panel.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

#include "build_settings_defaults.h"
#include "core/async.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "services/this_pc/storage_assessment_policy.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/controls/expandable_header.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/app_icons.h"
#include "ui/design_system/theme/icon_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/design_system/theme/lagwarden_type.h"
#include "ui/runtime/message_bar.h"

namespace lagwarden {

namespace {

QString riskLabel(const AppLocalizations &strings, StorageRisk risk)
{
    switch (risk) {
    case StorageRisk::safeWithConditions:
        return strings.storageRiskSafe();
    case StorageRisk::reviewFirst:
        return strings.storageRiskReview();
    case StorageRisk::doNotDelete:
        return strings.storageRiskProtected();
    case StorageRisk::unknown:
        break;
    }
    return strings.storageRiskUnknown();
}

QString confidenceLabel(const AppLocalizations &strings, StorageConfidence confidence)
{
    switch (confidence) {
    case StorageConfidence::medium:
        return strings.storageConfidenceMedium();
    case StorageConfidence::high:
        return strings.storageConfidenceHigh();
    case StorageConfidence::low:
        break;
    }
    return strings.storageConfidenceLow();
}

TextView *text(const QString &key, const TextStyle &style, QWidget *parent)
{
    auto *view = new TextView(style, parent);
    view->setObjectName(key);
    return view;
}

ActionButton *textAction(const QString &key, QWidget *parent)
{
    auto *button = new ActionButton(parent);
    button->setObjectName(key);
    button->setLook(textButtonLook());
    return button;
}

QString settingOr(const char *environment, const char *compiled)
{
    const QByteArray value = qgetenv(environment);
    return qEnvironmentVariableIsSet(environment) ? QString::fromUtf8(value) : QString::fromUtf8(compiled);
}

// One view at its preferred width at the start of the line, not stretched over it.
class StartAligned : public ResponsiveWidget {
public:
    StartAligned(QWidget *child, QWidget *parent)
        : ResponsiveWidget(parent)
        , _child(child)
    {
        child->setParent(this);
    }

protected:
    int arrange(int width, bool apply) const override { return flowViews({ _child }, width, 0, 0, apply); }

private:
    QWidget *_child;
};

} // namespace

// One measured item of a diagnostic: name and selectable path on the left, size and reveal at the right.
class StorageDiagnosticItemRow : public ResponsiveWidget {
public:
    StorageDiagnosticItemRow(const QString &entryKey, const StorageItem &item, QWidget *parent)
        : ResponsiveWidget(parent)
    {
        _name = text(QStringLiteral("name"), LagwardenType::bodyPanel(), this);
        _name->setText(item.name);
        if (!item.path.isEmpty()) {
            _path = new QLabel(item.path, this);
            _path->setObjectName(entryKey + QStringLiteral("-path-") + item.path);
            _path->setTextFormat(Qt::PlainText);
            _path->setWordWrap(true);
            _path->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            const TextStyle style = LagwardenType::interpretation();
            _path->setFont(style.font());
            QPalette palette = _path->palette();
            palette.setColor(QPalette::WindowText, style.color);
            _path->setPalette(palette);
            _reveal = new QToolButton(this);
            _reveal->setObjectName(entryKey + QStringLiteral("-reveal-") + item.path);
            _reveal->setAutoRaise(true);
            _reveal->setCursor(Qt::PointingHandCursor);
            _reveal->setIcon(QIcon(IconProvider::pixmap(
                AppIcon::outlined(QStringLiteral("folder_open")), 18, LagwardenColors::inkMuted, devicePixelRatioF())));
            _reveal->setIconSize(QSize(18, 18));
        }
        _size = text(QStringLiteral("size"), LagwardenType::monoValue(), this);
        _size->setWraps(false);
        _size->setText(formatBytes(item.bytes, appStrings(this)));
    }

    QToolButton *reveal() const { return _reveal; }

protected:
    int arrange(int width, bool apply) const override
    {
        const int sizeWidth = int(std::ceil(_size->naturalWidth()));
        const int revealWidth = _reveal ? 30 : 0;
        const int textWidth = std::max(0, width - sizeWidth - 8 - revealWidth);
        int height = heightOf(_name, textWidth);
        if (apply)
            _name->setGeometry(0, 0, textWidth, height);
        if (_path) {
            const int pathHeight = _path->heightForWidth(textWidth);
            if (apply)
                _path->setGeometry(0, height, textWidth, pathHeight);
            height += pathHeight;
        }
        const int sizeHeight = heightOf(_size, sizeWidth);
        if (apply) {
            _size->setGeometry(textWidth + 8, 0, sizeWidth, sizeHeight);
            if (_reveal)
                _reveal->setGeometry(width - 26, 0, 26, 26);
        }
        return std::max({ height, sizeHeight, _reveal ? 26 : 0 });
    }

private:
    TextView *_name;
    QLabel *_path = nullptr;
    TextView *_size;
    QToolButton *_reveal = nullptr;
};

// One expandable entry: a header to tap (title, size and partial note, chevron) and the content below it.
class StorageDiagnosticEntry : public ResponsiveWidget {
public:
    StorageDiagnosticEntry(StorageDiagnosticsPanel *panel, const QString &id)
        : ResponsiveWidget(panel)
        , _panel(panel)
        , _id(id)
        , _key(QStringLiteral("storage-diagnostic-") + id)
        , _items(this)
    {
        setObjectName(_key);
        _header = new ExpandableHeader(_key, this);
        QObject::connect(
            _header, &QAbstractButton::clicked, this, [this] { _panel->setExpanded(_id, !_panel->isExpanded(_id)); });
        _rule = text(_key + QStringLiteral("-rule"), LagwardenType::bodyPanel(), this);
        _explanation = text(_key + QStringLiteral("-explanation"), LagwardenType::bodyPanel(), this);
        _explain = textAction(_key + QStringLiteral("-explain"), this);
        _cost = text(_key + QStringLiteral("-cost"), LagwardenType::interpretation(), this);
        _aiRule = text(_key + QStringLiteral("-ai-rule"), LagwardenType::bodyPanel(), this);
        _aiText = text(_key + QStringLiteral("-ai-text"), LagwardenType::bodyPanel(), this);
        _aiAdvisory = text(_key + QStringLiteral("-ai-advisory"), LagwardenType::interpretation(), this);
        _error = text(_key + QStringLiteral("-error"), LagwardenType::interpretation(), this);
        _guide = textAction(_key + QStringLiteral("-guide"), this);
        // Aligned to the start, not stretched over the width.
        _explainLine = new StartAligned(_explain, this);
        _guideLine = new StartAligned(_guide, this);
    }

    // Shows the diagnostic as `props` has it; returns false when nothing changed since the last time, and
    // then touches nothing.
    bool update(const AppLocalizations &strings, const StorageDiagnostic &diagnostic,
        const StorageDiagnosticsPanelProps &props, bool expanded)
    {
        const std::optional<StorageAiExplanation> current
            = StorageAssessmentPolicy::currentExplanation(diagnostic, props.now);
        const std::optional<QUrl> guide = StorageDiagnosticsPanel::guideFor(diagnostic.action);
        Inputs inputs { strings.localeName(), diagnostic, expanded, props.explaining.contains(diagnostic.id),
            props.explanationErrors.value(diagnostic.id), current, guide };
        if (_inputs && *_inputs == inputs)
            return false;
        _inputs = std::move(inputs);

        QStringList subtitle;
        if (diagnostic.bytes)
            subtitle.append(formatBytes(*diagnostic.bytes, strings));
        if (diagnostic.isPartial)
            subtitle.append(strings.storageDiagPartial());
        _header->setContent(diagnostic.title, subtitle.join(QStringLiteral(" · ")), expanded);
        _expanded = expanded;

        const bool assessed = StorageDiagnosticsPanel::isAssessed(diagnostic);
        if (assessed) {
            const StorageAssessment assessment = StorageAssessmentPolicy::evaluate(diagnostic);
            _rule->setText(strings.storageAssessmentRule() + QStringLiteral(": ") + riskLabel(strings, assessment.risk)
                + QStringLiteral(" · ") + confidenceLabel(strings, assessment.confidence));
        }
        _explanation->setText(diagnostic.explanation);
        const bool offersExplain = assessed && !current;
        const bool loading = props.explaining.contains(diagnostic.id);
        _explain->setContent(loading ? strings.storageAssessmentLoading() : strings.storageAssessmentExplain(),
            AppIcon::outlined(QStringLiteral("auto_awesome")));
        // Through the panel: its props hold the operation of the latest refresh.
        QPointer<StorageDiagnosticsPanel> panel(_panel);
        std::function<void()> explain;
        if (!loading)
            explain = [panel, diagnostic] {
                if (panel && panel->props().onExplain)
                    detach(panel->props().onExplain(diagnostic), QStringLiteral("storage.explain"));
            };
        _explain->setOnPressed(explain);
        _cost->setText(strings.storageAssessmentCost());
        if (current) {
            _aiRule->setText((current->reviewed ? strings.storageAssessmentReviewed() : strings.storageAssessmentAi())
                + QStringLiteral(": ") + riskLabel(strings, current->risk) + QStringLiteral(" · ")
                + confidenceLabel(strings, current->confidence));
            _aiText->setText(current->explanation);
            _aiAdvisory->setText(strings.storageAssessmentAdvisory());
        }
        const QString error = props.explanationErrors.value(diagnostic.id);
        _error->setText(error);

        _guide->setContent(strings.storageDiagGuide(), AppIcon::outlined(QStringLiteral("open_in_new")));
        _guide->setOnPressed(guide ? std::function<void()>([panel, address = *guide] {
            if (panel)
                panel->_openGuide(address);
        })
                                   : std::function<void()>());

        const QList<StorageDiagnosticItemRow *> rows = _items.sync(
            diagnostic.items, [](const StorageItem &item) { return item.name + QLatin1Char('\n') + item.path; },
            [this, panel](const StorageItem &item) {
                auto *row = new StorageDiagnosticItemRow(_key, item, this);
                if (QToolButton *reveal = row->reveal())
                    QObject::connect(reveal, &QToolButton::clicked, reveal, [panel, path = item.path] {
                        if (panel && panel->props().onReveal)
                            detach(panel->props().onReveal(path), QStringLiteral("storage.reveal"));
                    });
                return row;
            },
            [&strings](StorageDiagnosticItemRow *row, const StorageItem &) {
                if (QToolButton *reveal = row->reveal())
                    reveal->setToolTip(strings.storageActionReveal());
            });

        _shown = { { _header, 0 } };
        _rule->setVisible(expanded && assessed);
        _explanation->setVisible(expanded);
        _explainLine->setVisible(expanded && offersExplain);
        _cost->setVisible(expanded && offersExplain);
        _aiRule->setVisible(expanded && current.has_value());
        _aiText->setVisible(expanded && current.has_value());
        _aiAdvisory->setVisible(expanded && current.has_value());
        _error->setVisible(expanded && !error.isEmpty());
        _guideLine->setVisible(expanded && guide.has_value());
        for (StorageDiagnosticItemRow *row : rows)
            row->setVisible(expanded);
        if (expanded) {
            _shown.append({ _rule, 0 });
            _shown.append({ _explanation, assessed ? 8 : 0 });
            _shown.append({ _explainLine, 8 });
            _shown.append({ _cost, 0 });
            _shown.append({ _aiRule, 12 });
            _shown.append({ _aiText, 4 });
            _shown.append({ _aiAdvisory, 4 });
            _shown.append({ _error, 8 });
            for (StorageDiagnosticItemRow *row : rows)
                _shown.append({ row, 10 });
            _shown.append({ _guideLine, 8 });
        }
        relayout();
        return true;
    }

protected:
    int arrange(int width, bool apply) const override
    {
        const int height = stackViews(_shown, width, apply);
        return _expanded ? height + 16 : height;
    }

private:
    // What the entry was last drawn from.
    struct Inputs {
        QString locale;
        StorageDiagnostic diagnostic;
        bool expanded = false;
        bool loading = false;
        QString error;
        std::optional<StorageAiExplanation> current;
        std::optional<QUrl> guide;
        friend bool operator==(const Inputs &, const Inputs &) = default;
    };

    StorageDiagnosticsPanel *_panel;
    std::optional<Inputs> _inputs;
    QString _id;
    QString _key;
    bool _expanded = false;
    ExpandableHeader *_header;
    TextView *_rule;
    TextView *_explanation;
    ActionButton *_explain;
    TextView *_cost;
    TextView *_aiRule;
    TextView *_aiText;
    TextView *_aiAdvisory;
    TextView *_error;
    ActionButton *_guide;
    StartAligned *_explainLine;
    StartAligned *_guideLine;
    KeyedList<StorageDiagnosticItemRow> _items;
    QList<std::pair<QWidget *, int>> _shown;
};

StorageDiagnosticsPanel::StorageDiagnosticsPanel(QWidget *parent)
    : ResponsiveWidget(parent)
    , _title(text(QStringLiteral("storage-diagnostics-title"), LagwardenType::sectionHeading(), this))
    , _intro(text(QStringLiteral("storage-diagnostics-intro"), LagwardenType::interpretation(), this))
    , _locations(text(QStringLiteral("storage-diagnostics-locations"), LagwardenType::interpretation(), this))
    , _entries(this)
{
    setObjectName(QStringLiteral("storage-diagnostics"));
}

StorageDiagnosticsPanel::~StorageDiagnosticsPanel() = default;

bool StorageDiagnosticsPanel::isAssessed(const StorageDiagnostic &diagnostic)
{
    return StorageAssessmentPolicy::kind(diagnostic).has_value();
}

std::optional<QUrl> StorageDiagnosticsPanel::guideFor(StorageDiagnosticAction action)
{
    using namespace build_defaults;
    QString address;
    switch (action) {
    case StorageDiagnosticAction::none:
        return std::nullopt;
    case StorageDiagnosticAction::softwareUpdate:
        address = settingOr("LAGWARDEN_STORAGE_GUIDE_SOFTWARE_UPDATE_URL", storageGuideSoftwareUpdateUrl);
        break;
    case StorageDiagnosticAction::simulators:
        address = settingOr("LAGWARDEN_STORAGE_GUIDE_SIMULATORS_URL", storageGuideSimulatorsUrl);
        break;
    case StorageDiagnosticAction::storage:
        address = settingOr("LAGWARDEN_STORAGE_GUIDE_STORAGE_URL", storageGuideStorageUrl);
        break;
    case StorageDiagnosticAction::externalApps:
        address = settingOr("LAGWARDEN_STORAGE_GUIDE_EXTERNAL_APPS_URL", storageGuideExternalAppsUrl);
        break;
    case StorageDiagnosticAction::docker:
        address = settingOr("LAGWARDEN_STORAGE_GUIDE_DOCKER_URL", storageGuideDockerUrl);
        break;
    case StorageDiagnosticAction::deviceBackups:
        address = settingOr("LAGWARDEN_STORAGE_GUIDE_DEVICE_BACKUPS_URL", storageGuideDeviceBackupsUrl);
        break;
    case StorageDiagnosticAction::adobeMediaCache:
        address = settingOr("LAGWARDEN_STORAGE_GUIDE_ADOBE_MEDIA_CACHE_URL", storageGuideAdobeMediaCacheUrl);
        break;
    case StorageDiagnosticAction::androidDevices:
        address = settingOr("LAGWARDEN_STORAGE_GUIDE_ANDROID_DEVICES_URL", storageGuideAndroidDevicesUrl);
        break;
    case StorageDiagnosticAction::ollamaModels:
        address = settingOr("LAGWARDEN_STORAGE_GUIDE_OLLAMA_MODELS_URL", storageGuideOllamaModelsUrl);
        break;
    case StorageDiagnosticAction::huggingFace:
        address = settingOr("LAGWARDEN_STORAGE_GUIDE_HUGGING_FACE_URL", storageGuideHuggingFaceUrl);
        break;
    case StorageDiagnosticAction::parallels:
        address = settingOr("LAGWARDEN_STORAGE_GUIDE_PARALLELS_URL", storageGuideParallelsUrl);
        break;
    }
    // Only a web address: a setting naming a file or another scheme would open something else.
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (address.trimmed().isEmpty() || !url.isValid()
        || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        return std::nullopt;
    return url;
}

void StorageDiagnosticsPanel::setExpanded(const QString &id, bool expanded)
{
    if (expanded == _expanded.contains(id))
        return;
    if (expanded)
        _expanded.insert(id);
    else
        _expanded.remove(id);
    setProps(_props);
}

void StorageDiagnosticsPanel::_openGuide(const QUrl &address)
{
    const bool opened = _props.openUrl ? _props.openUrl(address) : QDesktopServices::openUrl(address);
    if (!opened)
        MessageBar::of(this)->showMessage(appStrings(this).storageDiagGuideFailed());
}

void StorageDiagnosticsPanel::setProps(StorageDiagnosticsPanelProps props)
{
    const AppLocalizations strings = appStrings(this);
    _title->setText(strings.storageDiagTitle());
    _intro->setText(strings.storageDiagIntro());
    _locations->setText(strings.storageDiagDefaultLocations());
    // These two start open: the figures users ask about most.
    for (const StorageDiagnostic &diagnostic : props.diagnostics) {
        if (_seen.contains(diagnostic.id))
            continue;
        _seen.insert(diagnostic.id);
        if (diagnostic.id == QLatin1String("mac.updateStaging")
            || diagnostic.id == QLatin1String("mac.unavailableSimulators"))
            _expanded.insert(diagnostic.id);
    }
    _props = std::move(props);
    const QList<StorageDiagnosticEntry *> before = _entries.rows();
    bool changed = false;
    const QList<StorageDiagnosticEntry *> entries = _entries.sync(
        _props.diagnostics, [](const StorageDiagnostic &diagnostic) { return diagnostic.id; },
        [this](const StorageDiagnostic &diagnostic) { return new StorageDiagnosticEntry(this, diagnostic.id); },
        [&](StorageDiagnosticEntry *entry, const StorageDiagnostic &diagnostic) {
            changed |= entry->update(strings, diagnostic, _props, _expanded.contains(diagnostic.id));
        });
    // An unchanged list keeps its layout: a refresh costs only the comparisons.
    if (changed || entries != before)
        relayout();
}

int StorageDiagnosticsPanel::arrange(int width, bool apply) const
{
    QList<std::pair<QWidget *, int>> views { { _title, 0 }, { _intro, 8 }, { _locations, 8 } };
    bool first = true;
    for (StorageDiagnosticEntry *entry : _entries.rows()) {
        views.append({ entry, first ? 12 : 0 });
        first = false;
    }
    return stackViews(views, width, apply);
}

} // namespace lagwarden
