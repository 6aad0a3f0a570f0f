#include "ui/desktop/settings/language_picker.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QPainter>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include "core/async.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/localization_scope.h"
#include "state/settings/language_preference.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/app_style.h"
#include "ui/runtime/message_bar.h"
#include "ui/runtime/screen_binding.h"

namespace lagwarden {

namespace {

const QString followDevice = QStringLiteral("system");

// Space between the field's label and the list, and the field's underline.
constexpr int labelGap = 4;
constexpr int underline = 1;
// The help line's distance from the field, and the space under it.
constexpr int helpGap = 8;
constexpr int bottomGap = 12;

// The list inside the field: no frame of its own (the field draws the underline), and the chosen entry
// cut with an ellipsis where the field is too narrow for it.
class LanguageDropDown : public QComboBox {
public:
    explicit LanguageDropDown(QWidget *parent)
        : QComboBox(parent)
    {
        setFrame(false);
        setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        setMinimumContentsLength(1);
        view()->setTextElideMode(Qt::ElideRight);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QStylePainter painter(this);
        QStyleOptionComboBox option;
        initStyleOption(&option);
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
        option.currentText = fontMetrics().elidedText(option.currentText, Qt::ElideRight, field.width());
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    }
};

} // namespace

LanguagePicker::LanguagePicker(QWidget *parent)
    : ResponsiveWidget(parent)
{
    setObjectName(QStringLiteral("language-picker-field"));
    const AppTheme theme = AppStyle::themeOf(this);
    _label = new TextView(theme.textTheme.bodySmall.withColor(theme.colorScheme.onSurfaceVariant), this);
    _label->setObjectName(QStringLiteral("language-picker-label"));
    _label->setWraps(false);
    _label->setElides(true);
    _dropDown = new LanguageDropDown(this);
    _dropDown->setObjectName(QStringLiteral("language-picker"));
    // One entry per value, in the list's order; the names never change with the language.
    _dropDown->addItem(QString(), followDevice);
    for (const LanguageChoice &choice : LanguagePreference::choices())
        _dropDown->addItem(choice.name, choice.code);
    _help = new TextView(theme.textTheme.bodySmall, this);
    _help->setObjectName(QStringLiteral("language-picker-help"));
    connect(_dropDown, &QComboBox::activated, this, &LanguagePicker::_onActivated);
    _binding = new ScreenBinding(this, [this] { _refresh(); });
    _findSources();
    _binding->refreshNow();
}

LanguagePreference *LanguagePicker::preferenceAbove(const QObject *context)
{
    for (const QObject *object = context; object; object = object->parent())
        if (auto *preference = object->findChild<LanguagePreference *>(QString(), Qt::FindDirectChildrenOnly))
            return preference;
    return nullptr;
}

LanguagePreference *LanguagePicker::preference() const
{
    return _preference;
}

void LanguagePicker::_findSources()
{
    if (!_preference) {
        _preference = preferenceAbove(this);
        if (_preference)
            _binding->follow(_preference.data());
    }
    // The window's catalog: a new language reaches the follow-device entry, the label and the help line.
    if (!_followsCatalog)
        for (QObject *above = parent(); above; above = above->parent())
            if (auto *scope = above->findChild<LocalizationScope *>(QString(), Qt::FindDirectChildrenOnly)) {
                _binding->follow(scope);
                _followsCatalog = true;
                break;
            }
}

QStringList LanguagePicker::values()
{
    QStringList list { followDevice };
    for (const LanguageChoice &choice : LanguagePreference::choices())
        list.append(choice.code);
    return list;
}

void LanguagePicker::showEvent(QShowEvent *event)
{
    ResponsiveWidget::showEvent(event);
    // A picker made before it was placed finds what is above it now.
    _findSources();
    _refresh();
}

void LanguagePicker::_refresh()
{
    const AppLocalizations strings = appStrings(this);
    _label->setText(strings.mobileSettingsGroupLanguage());
    _help->setText(strings.languagePickerHelp());
    _dropDown->setItemText(0, strings.languageFollowDevice());
    const QString selection = _preference ? _preference->selection() : followDevice;
    const int index = _dropDown->findData(selection);
    if (index >= 0 && index != _dropDown->currentIndex())
        _dropDown->setCurrentIndex(index);
    // A disabled list does not open.
    _dropDown->setEnabled(_preference && !_saving);
    relayout();
    update();
}

void LanguagePicker::_onActivated(int index)
{
    const QVariant value = _dropDown->itemData(index);
    if (!value.isValid() || value.toString().isEmpty() || !_preference || _saving)
        return;
    detach(_choose(this, value.toString()), QStringLiteral("language choice"));
}

QCoro::Task<void> LanguagePicker::_choose(QPointer<LanguagePicker> self, QString value)
{
    self->_saving = true;
    self->_refresh();
    // The message is in the language in force when the choice was made.
    const QString failedText = appStrings(self).languageSaveFailed();
    const QPointer<LanguagePreference> preference = self->_preference;
    bool saved = true;
    try {
        co_await preference->select(std::move(value));
    } catch (const std::exception &) {
        // The preference keeps the choice it had; the message below is all the user needs.
        saved = false;
    }
    if (!self)
        co_return;
    if (!saved)
        MessageBar::of(self)->showMessage(failedText);
    self->_saving = false;
    self->_refresh();
}

int LanguagePicker::arrange(int width, bool apply) const
{
    int y = 0;
    const int labelHeight = heightOf(_label, width);
    if (apply)
        _label->setGeometry(0, y, width, labelHeight);
    y += labelHeight + labelGap;
    const int listHeight = _dropDown->sizeHint().height();
    if (apply)
        _dropDown->setGeometry(0, y, width, listHeight);
    y += listHeight + underline + helpGap;
    const int helpHeight = heightOf(_help, width);
    if (apply)
        _help->setGeometry(0, y, width, helpHeight);
    return y + helpHeight + bottomGap;
}

void LanguagePicker::paintEvent(QPaintEvent *)
{
    // The field's underline, faint while the list is disabled.
    QPainter painter(this);
    const AppTheme theme = AppStyle::themeOf(this);
    const QColor color = _dropDown->isEnabled() ? theme.colorScheme.outline : theme.colorScheme.outlineVariant;
    painter.fillRect(QRect(0, _dropDown->geometry().bottom() + 1, width(), underline), color);
}

} // namespace lagwarden
