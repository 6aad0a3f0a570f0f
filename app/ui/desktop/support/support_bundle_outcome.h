#pragma once

#include <functional>

#include <QPointer>
#include <QString>

class QWidget;

namespace lagwarden {

class AppLocalizations;
class SupportController;
struct SupportUploadError;

// What a failed upload says, in the user's language.
QString supportUploadFailureText(const AppLocalizations &strings, const SupportUploadError &error);

// Shows `sentence` (built from the last bundle's file name and folder) in the window's message bar with
// the action that opens that folder; a folder nothing opens is named in the message that follows. Shows
// nothing without a bundle.
void sayWhereTheBundleIs(QWidget *view, QPointer<SupportController> support,
    const std::function<QString(const AppLocalizations &, const QString &name, const QString &folder)> &sentence);

} // namespace lagwarden
