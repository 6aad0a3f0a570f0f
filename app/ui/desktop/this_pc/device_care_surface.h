#pragma once

#include <QPointer>
#include <QWidget>

#include "ui/desktop/desktop_navigation.h"
#include "ui/desktop/this_pc/storage_surface.h"

class QVBoxLayout;

namespace lagwarden {

class ActionButton;
class Clock;
class DeviceCareController;
class PreferencesController;
class SupportController;
class MemorySurface;
class PerformanceMonitor;
class PerformanceSurface;

// The This PC section's screen: a three-way segment control (Storage, Memory, Performance) and the chosen
// view below it. The memory choice is the controller's (deviceCareMemorySelected), so it outlasts a visit
// to another section; the performance choice lives only as long as this screen. The section host makes
// it with the device care controller, the performance monitor and what the storage view is given.
class DeviceCareSurface : public QWidget {
    Q_OBJECT
public:
    enum class Segment { storage = 0, memory = 1, performance = 2 };

    // The storage view is made with `preferences`, `support`, `clock` and `storage`; the performance view
    // shows `performance`.
    DeviceCareSurface(PreferencesController *preferences, DeviceCareController *deviceCare, SupportController *support,
        PerformanceMonitor *performance, const Clock &clock, StorageSurface::Options storage,
        QWidget *parent = nullptr);

    Segment chosen() const;
    // As the user's pick of a segment.
    void choose(Segment segment);
    // The view of the chosen segment; null for the others (they are discarded).
    StorageSurface *storageView() const;
    MemorySurface *memoryView() const;
    PerformanceSurface *performanceView() const;

private:
    void _refresh();

    QPointer<PreferencesController> _preferences;
    QPointer<DeviceCareController> _deviceCare;
    QPointer<SupportController> _support;
    QPointer<PerformanceMonitor> _performanceMonitor;
    const Clock &_clock;
    StorageSurface::Options _storageOptions;
    bool _showsPerformance = false;
    QList<ActionButton *> _segments;
    QWidget *_segmentBar;
    QVBoxLayout *_layout;
    // Puts `view` below the segments in place of the one shown before, which is discarded.
    void _show(QWidget *view);

    QPointer<StorageSurface> _storage;
    QPointer<MemorySurface> _memory;
    QPointer<PerformanceSurface> _performance;
};

} // namespace lagwarden
