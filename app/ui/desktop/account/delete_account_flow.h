#pragma once

#include <functional>

#include <QString>

#include <qcoro/qcorotask.h>

#include "services/account/account_deletion_service.h"

class QWidget;

namespace lagwarden {

class AppLocalizations;

// Deletes the account for the flow; the account screen passes the controller's deleteAccount, which
// also clears the local history after a deletion.
using DeleteAccountOperation = std::function<QCoro::Task<AccountDeletionResult>()>;

// The account's deletion, which cannot be undone, in the window's dialogs: a confirmation armed only by
// typing the word, a progress dialog nobody can dismiss while the request runs, and what the service
// removed or why nothing was deleted. Completes when the flow has ended; never fails.
//
// Element keys: the confirmation "delete-account" with its field "delete-account-word" and the actions
// "delete-account-keep" and "delete-account-confirm"; "delete-account-progress"; the receipt
// "delete-account-done" (lines "delete-account-removed-<n>", "delete-account-notice", action
// "delete-account-done-close"); the failure "delete-account-failed" with "delete-account-failed-close".
QCoro::Task<void> showDeleteAccountFlow(QWidget *context, DeleteAccountOperation deleteAccount);

// Whether the typed word arms the confirmation: trimmed and in capitals, it is the word.
bool isDeleteWordArmed(const QString &typed);
// The line of one removed row: the count, two spaces and what the row holds ("2  api key" for a row
// this app cannot name).
QString deletedRowLine(const AppLocalizations &strings, const QString &row, qint64 count);

} // namespace lagwarden
