#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace lagwarden {

// The feedback dialog's own texts, in nine languages, by position: 0 the button label and dialog title,
// 1 the first line, 2 the field's hint, 3 the capture button, 4 the remove button, 5 a failed capture or
// send, 6 a saved feedback whose screenshot was not confirmed, 7 the thanks. A ninth entry is the word for
// closing the dialog.
struct FeedbackCopy {
    QStringList texts;
    QString close;

    const QString &operator[](int position) const { return texts.at(position); }
};

// The copy for a locale name ("in_ID", "de"): the language's current code (a retired "in" reads as "id"),
// English for a language the table does not hold.
FeedbackCopy feedbackCopy(const QString &localeName);
// The copy for the language of the screens around `context`.
FeedbackCopy feedbackCopy(const QWidget *context);

} // namespace lagwarden
