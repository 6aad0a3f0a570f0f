#include "ui/desktop/surfaces/device_care_surface.h"

#include <QGridLayout>
#include <QVBoxLayout>

#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "state/app_controller.h"
#include "ui/design_system/lagwarden_type.h"
#include "ui/design_system/redesign/action_button.h"
#include "ui/design_system/redesign/primary_action.h"
#include "ui/design_system/text_view.h"
#include "ui/desktop/surfaces/storage_surface.h"
#include "ui/desktop/surfaces/surface_layouts.h"
#include "ui/runtime/screen_binding.h"

namespace lagwarden {

DeviceCareSurface::DeviceCareSurface(AppController *controller, SelectSection select, QWidget *parent)
    : QWidget(parent)
    , _controller(controller)
    , _select(std::move(select))
{
    setObjectName(QStringLiteral("device-care-surface"));
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(0);
    auto *bar = new ViewLine(8, this);
    bar->setObjectName(QStringLiteral("device-care-segments"));
    const char *keys[]
        = { "device-care-segment-storage", "device-care-segment-memory", "device-care-segment-performance" };
    QList<QWidget *> buttons;
    for (int index = 0; index < 3; ++index) {
        auto *button = new ActionButton(bar);
        button->setObjectName(QString::fromLatin1(keys[index]));
        button->setFixedHeight(34);
        const auto segment = Segment(index);
        button->setOnPressed([this, segment] { choose(segment); });
        _segments.append(button);
        buttons.append(button);
    }
    bar->setViews(buttons);
    _segmentBar = new QWidget(this);
    auto *barLayout = new QVBoxLayout(_segmentBar);
    barLayout->setContentsMargins(22, 16, 22, 4);
    barLayout->addWidget(bar, 0, Qt::AlignLeft);
    _layout->addWidget(_segmentBar);

    // Until the memory and processor-load views exist, their segment shows the view's name.
    _placeholder = new QWidget(this);
    _placeholder->setObjectName(QStringLiteral("device-care-placeholder"));
    auto *placeholderLayout = new QGridLayout(_placeholder);
    _placeholderTitle
        = textView(QStringLiteral("device-care-placeholder-title"), LagwardenType::windowTitle(), _placeholder);
    _placeholderTitle->setAlignment(Qt::AlignCenter);
    placeholderLayout->addWidget(_placeholderTitle, 0, 0, Qt::AlignCenter);
    _layout->addWidget(_placeholder, 1);
    bindScreen(this, controller, [this] { _refresh(); });
}

StorageSurface *DeviceCareSurface::storageView() const
{
    return _storage;
}

DeviceCareSurface::Segment DeviceCareSurface::chosen() const
{
    if (_showsPerformance)
        return Segment::performance;
    if (_controller && _controller->deviceCareMemorySelected)
        return Segment::memory;
    return Segment::storage;
}

void DeviceCareSurface::choose(Segment segment)
{
    _showsPerformance = segment == Segment::performance;
    // Written directly: the controller does not notify for it, this screen redraws itself.
    if (_controller)
        _controller->deviceCareMemorySelected = segment == Segment::memory;
    _refresh();
}

void DeviceCareSurface::_refresh()
{
    if (!_controller)
        return;
    const AppLocalizations strings = appStrings(this);
    const Segment current = chosen();
    const QString labels[] = { strings.memoryStorageTab(), strings.memoryTitle(), strings.performanceTitle() };
    const QString icons[] = { QStringLiteral("storage"), QStringLiteral("memory"), QStringLiteral("speed") };
    for (int index = 0; index < _segments.size(); ++index) {
        const bool selected = int(current) == index;
        ActionButtonLook look = outlinedButtonLook(false, true);
        if (selected) {
            const QMargins padding = look.padding;
            look = filledButtonLook();
            look.padding = padding;
            look.minimumSize = QSize(0, 0);
        }
        _segments[index]->setLook(look);
        _segments[index]->setContent(
            labels[index], selected ? AppIcon::filled(icons[index]) : AppIcon::outlined(icons[index]));
        _segments[index]->setChecked(selected);
    }
    if (current == Segment::storage) {
        if (!_storage) {
            _storage = new StorageSurface(_controller, _select, this);
            _layout->insertWidget(1, _storage, 1);
        }
        _placeholder->hide();
        _storage->show();
        return;
    }
    // Another view discards the storage view; a running scan goes on in the controller.
    if (_storage) {
        _storage->hide();
        _storage->deleteLater();
        _storage = nullptr;
    }
    _placeholderTitle->setText(current == Segment::memory ? strings.memoryTitle() : strings.performanceTitle());
    _placeholder->show();
}

} // namespace lagwarden
