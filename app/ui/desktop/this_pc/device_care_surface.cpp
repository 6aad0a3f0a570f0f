#include "ui/desktop/this_pc/device_care_surface.h"

#include <QVBoxLayout>

#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "services/this_pc/performance_monitor.h"
#include "state/settings/preferences_controller.h"
#include "state/settings/support_controller.h"
#include "state/this_pc/device_care_controller.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/theme/lagwarden_type.h"
#include "ui/desktop/surface_layouts.h"
#include "ui/desktop/this_pc/memory_surface.h"
#include "ui/desktop/this_pc/performance_surface.h"
#include "ui/desktop/this_pc/storage_surface.h"
#include "ui/runtime/screen_binding.h"

namespace lagwarden {

DeviceCareSurface::DeviceCareSurface(PreferencesController *preferences, DeviceCareController *deviceCare,
    SupportController *support, PerformanceMonitor *performance, const Clock &clock, StorageSurface::Options storage,
    QWidget *parent)
    : QWidget(parent)
    , _preferences(preferences)
    , _deviceCare(deviceCare)
    , _support(support)
    , _performanceMonitor(performance)
    , _clock(clock)
    , _storageOptions(std::move(storage))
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

    bindScreen(this, deviceCare, [this] { _refresh(); });
}

StorageSurface *DeviceCareSurface::storageView() const
{
    return _storage;
}

MemorySurface *DeviceCareSurface::memoryView() const
{
    return _memory;
}

PerformanceSurface *DeviceCareSurface::performanceView() const
{
    return _performance;
}

DeviceCareSurface::Segment DeviceCareSurface::chosen() const
{
    if (_showsPerformance)
        return Segment::performance;
    if (_deviceCare && _deviceCare->deviceCareMemorySelected)
        return Segment::memory;
    return Segment::storage;
}

void DeviceCareSurface::choose(Segment segment)
{
    _showsPerformance = segment == Segment::performance;
    // Written directly: the controller does not notify for it, this screen redraws itself.
    if (_deviceCare)
        _deviceCare->deviceCareMemorySelected = segment == Segment::memory;
    _refresh();
}

void DeviceCareSurface::_refresh()
{
    if (!_deviceCare)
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
    // The views of the other segments are discarded; a running scan or recording goes on in its service.
    if (current == Segment::storage) {
        if (!_storage)
            _show(_storage = new StorageSurface(_preferences, _deviceCare, _support, _clock, _storageOptions, this));
    } else if (current == Segment::memory) {
        if (!_memory)
            _show(_memory = new MemorySurface(&_deviceCare->memoryMonitor(), {}, this));
    } else if (!_performance) {
        _show(_performance = new PerformanceSurface(_performanceMonitor, this));
    }
}

void DeviceCareSurface::_show(QWidget *view)
{
    const auto discard = [view](auto &slot) {
        if (slot && static_cast<QWidget *>(slot.data()) != view) {
            slot->hide();
            slot->deleteLater();
            slot = nullptr;
        }
    };
    discard(_storage);
    discard(_memory);
    discard(_performance);
    _layout->insertWidget(1, view, 1);
    view->show();
}

} // namespace lagwarden
