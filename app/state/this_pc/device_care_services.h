#pragma once

#include <memory>

#include "services/this_pc/memory_monitor.h"
#include "services/this_pc/raroz_uzad_service.h"
#include "services/this_pc/storage_insight_service.h"
#include "services/this_pc/storage_reclaim_service.h"
#include "services/this_pc/storage_relocation_service.h"

namespace lagwarden {

class AppStateFile;
class AppTelemetryService;
class Clock;
class FileRevealer;
class ProcessLister;
class StorageExplanationService;

// Device care's slice of the composed services: the storage scan and what acts on its findings, the
// check-up, the process lister and the memory monitor.
struct DeviceCareServices {
    // The clock the services were built on; the controller reads "now" from it.
    const Clock *clock = nullptr;
    // The storage scan, and emptying and moving what it found.
    std::unique_ptr<StorageInsightService> storageInsight;
    std::unique_ptr<StorageReclaimService> storageReclaim;
    std::unique_ptr<StorageRelocationService> storageRelocation;
    // Shows a file in the desktop's file manager; none: nothing can be revealed.
    std::shared_ptr<const FileRevealer> fileRevealer;
    // The explanations of storage diagnostics, made by the entry point; none: none can be asked for.
    StorageExplanationService *storageExplanation = nullptr;
    // The check-up over the user's test service and the network diagnostics, which the application
    // controller owns: it reuses a recent result and never starts a test itself.
    std::unique_ptr<RarozUzadFacade> rarozUzad;
    // Which programs run, for the list of bandwidth-heavy apps; none: the list stays empty.
    std::shared_ptr<const ProcessLister> processLister;
    // The machine's memory, sampled while a screen claims it; made by the entry point. None: the controller
    // makes one that reads nothing (unsupported).
    std::unique_ptr<MemoryMonitor> memoryMonitor;
    // Set by the composer after the services; none: the check-up is not reported.
    AppTelemetryService *telemetry = nullptr;
    // "app-state.json", which keeps the last scan and the last check-up; none: nothing is kept.
    std::shared_ptr<AppStateFile> stateFile;
};

} // namespace lagwarden
