#include "services/this_pc/macos_storage_rules.h"

namespace lagwarden {

QList<MacosStorageRule> macosStorageRules(const QString &home, const AppLocalizations &strings)
{
    const QString support = home + QStringLiteral("/Library/Application Support");
    QStringList officeCaches;
    for (const char *application : { "Word", "Excel", "Powerpoint" }) {
        for (const char *folder : { "Microsoft/Office", "Microsoft/AppData/Microsoft/Office" }) {
            officeCaches.append(home + QStringLiteral("/Library/Containers/com.microsoft.") + QLatin1String(application)
                + QStringLiteral("/Data/Library/Application Support/") + QLatin1String(folder)
                + QStringLiteral("/16.0/OfficeFileCache"));
        }
    }
    using Action = StorageDiagnosticAction;
    return {
        { QStringLiteral("mac.googleUpdater"), strings.storageDiagGoogleUpdater(),
            strings.storageDiagGoogleUpdaterBody(),
            { support + QStringLiteral("/Google/GoogleUpdater/crx_cache"),
                QStringLiteral("/Library/Application Support/Google/GoogleUpdater/crx_cache"),
                home + QStringLiteral("/Library/Caches/com.google.updater/crx_cache"),
                QStringLiteral("/Library/Caches/com.google.updater/crx_cache") },
            Action::none },
        { QStringLiteral("mac.browserData"), strings.storageDiagBrowserData(), strings.storageDiagBrowserDataBody(),
            { support + QStringLiteral("/Google/Chrome"), support + QStringLiteral("/Google/Chrome Beta") },
            Action::none },
        { QStringLiteral("mac.officeDocuments"), strings.storageDiagOfficeDocuments(),
            strings.storageDiagOfficeDocumentsBody(), officeCaches, Action::none },
        { QStringLiteral("mac.outlookProfiles"), strings.storageDiagOutlookProfiles(),
            strings.storageDiagOutlookProfilesBody(),
            { home + QStringLiteral("/Library/Group Containers/UBF8T346G9.Office/Outlook/Outlook 15 Profiles") },
            Action::none },
        { QStringLiteral("mac.docker"), strings.storageDiagDocker(), strings.storageDiagDockerBody(),
            { home + QStringLiteral("/Library/Containers/com.docker.docker/Data/vms") }, Action::docker },
        { QStringLiteral("mac.deviceBackups"), strings.storageDiagBackups(), strings.storageDiagBackupsBody(),
            { support + QStringLiteral("/MobileSync/Backup") }, Action::deviceBackups },
        { QStringLiteral("mac.adobeMediaCache"), strings.storageDiagAdobeCache(), strings.storageDiagAdobeCacheBody(),
            { support + QStringLiteral("/Adobe/Common/Media Cache"),
                support + QStringLiteral("/Adobe/Common/Media Cache Files") },
            Action::adobeMediaCache },
        { QStringLiteral("mac.androidDevices"), strings.storageDiagAndroid(), strings.storageDiagAndroidBody(),
            { home + QStringLiteral("/.android/avd") }, Action::androidDevices },
        { QStringLiteral("mac.ollamaModels"), strings.storageDiagOllama(), strings.storageDiagOllamaBody(),
            { home + QStringLiteral("/.ollama/models") }, Action::ollamaModels },
        { QStringLiteral("mac.huggingFace"), strings.storageDiagHuggingFace(), strings.storageDiagHuggingFaceBody(),
            { home + QStringLiteral("/.cache/huggingface") }, Action::huggingFace },
        { QStringLiteral("mac.parallels"), strings.storageDiagParallels(), strings.storageDiagParallelsBody(),
            { home + QStringLiteral("/Parallels"), home + QStringLiteral("/Documents/Parallels"),
                QStringLiteral("/Users/Shared/Parallels"),
                home
                    + QStringLiteral(
                        "/Library/Group Containers/4C6364ACXT.com.parallels.desktop.appstore/Shared/Parallels") },
            Action::parallels },
        { QStringLiteral("mac.messages"), strings.storageDiagMessages(), strings.storageDiagMessagesBody(),
            { home + QStringLiteral("/Library/Messages") }, Action::storage },
        { QStringLiteral("mac.mail"), strings.storageDiagMail(), strings.storageDiagMailBody(),
            { home + QStringLiteral("/Library/Mail") }, Action::storage },
        { QStringLiteral("mac.temporary"), strings.storageDiagTemporary(), strings.storageDiagTemporaryBody(),
            { QStringLiteral("/private/var/folders"), QStringLiteral("/private/tmp") }, Action::storage },
        { QStringLiteral("mac.swap"), strings.storageDiagSwap(), strings.storageDiagSwapBody(),
            { QStringLiteral("/private/var/vm") }, Action::storage },
        { QStringLiteral("mac.metadata"), strings.storageDiagMetadata(), strings.storageDiagMetadataBody(),
            { home + QStringLiteral("/Library/Metadata") }, Action::storage },
        { QStringLiteral("mac.editorStable"), strings.storageDiagEditorStable(), strings.storageDiagEditorStateBody(),
            { support + QStringLiteral("/Code/User/workspaceStorage") }, Action::none },
    };
}

} // namespace lagwarden
