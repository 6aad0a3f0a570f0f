#include "ui/desktop/support/feedback_copy.h"

#include <map>

#include <QWidget>

#include "l10n/app_locale.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"

namespace lagwarden {

namespace {

const std::map<QString, FeedbackCopy> &table()
{
    static const std::map<QString, FeedbackCopy> copies {
        { QStringLiteral("en"),
            { { QStringLiteral("Feedback"),
                  QStringLiteral("What should we fix or improve? Text or a screenshot is enough. Nothing is sent until "
                                 "you choose Send."),
                  QStringLiteral("What happened, or what is missing?"), QStringLiteral("Attach this app screen"),
                  QStringLiteral("Remove screenshot"), QStringLiteral("Could not complete that. Please try again."),
                  QStringLiteral("Your feedback was saved, but the screenshot could not be attached."),
                  QStringLiteral("Thanks. Your feedback has been saved for review.") },
                QStringLiteral("Close") } },
        { QStringLiteral("es"),
            { { QStringLiteral("Comentarios"),
                  QStringLiteral("¿Qué deberíamos corregir o mejorar? Basta con un texto o una captura. No se envía "
                                 "nada hasta que elijas Enviar."),
                  QStringLiteral("¿Qué ha pasado o qué falta?"), QStringLiteral("Adjuntar esta pantalla de la app"),
                  QStringLiteral("Quitar captura"), QStringLiteral("No se pudo completar. Inténtalo de nuevo."),
                  QStringLiteral("Tus comentarios se han guardado, pero no se pudo adjuntar la captura."),
                  QStringLiteral("Gracias. Tus comentarios se han guardado para revisarlos.") },
                QStringLiteral("Cerrar") } },
        { QStringLiteral("de"),
            { { QStringLiteral("Feedback"),
                  QStringLiteral("Was sollen wir beheben oder verbessern? Ein Text oder ein Screenshot genügt. Nichts "
                                 "wird gesendet, bevor du Senden wählst."),
                  QStringLiteral("Was ist passiert, oder was fehlt?"), QStringLiteral("Diesen App-Bildschirm anhängen"),
                  QStringLiteral("Screenshot entfernen"),
                  QStringLiteral("Das hat nicht geklappt. Bitte versuche es erneut."),
                  QStringLiteral("Dein Feedback wurde gespeichert, aber der Screenshot konnte nicht angehängt werden."),
                  QStringLiteral("Danke. Dein Feedback wurde zur Prüfung gespeichert.") },
                QStringLiteral("Schließen") } },
        { QStringLiteral("fr"),
            { { QStringLiteral("Commentaires"),
                  QStringLiteral("Que devrions-nous corriger ou améliorer ? Un texte ou une capture suffit. Rien n’est "
                                 "envoyé avant que vous choisissiez Envoyer."),
                  QStringLiteral("Que s’est-il passé, ou que manque-t-il ?"),
                  QStringLiteral("Joindre cet écran de l’app"), QStringLiteral("Retirer la capture"),
                  QStringLiteral("Impossible de terminer. Veuillez réessayer."),
                  QStringLiteral("Vos commentaires ont été enregistrés, mais la capture n’a pas pu être jointe."),
                  QStringLiteral("Merci. Vos commentaires ont été enregistrés pour examen.") },
                QStringLiteral("Fermer") } },
        { QStringLiteral("it"),
            { { QStringLiteral("Feedback"),
                  QStringLiteral("Cosa dovremmo correggere o migliorare? Basta un testo o uno screenshot. Non viene "
                                 "inviato nulla finché non scegli Invia."),
                  QStringLiteral("Cosa è successo, o cosa manca?"), QStringLiteral("Allega questa schermata dell’app"),
                  QStringLiteral("Rimuovi screenshot"), QStringLiteral("Impossibile completare. Riprova."),
                  QStringLiteral("Il tuo feedback è stato salvato, ma non è stato possibile allegare lo screenshot."),
                  QStringLiteral("Grazie. Il tuo feedback è stato salvato per la revisione.") },
                QStringLiteral("Chiudi") } },
        { QStringLiteral("pt"),
            { { QStringLiteral("Feedback"),
                  QStringLiteral("O que devemos corrigir ou melhorar? Basta um texto ou uma captura de ecrã. Nada é "
                                 "enviado até escolher Enviar."),
                  QStringLiteral("O que aconteceu, ou o que falta?"), QStringLiteral("Anexar este ecrã da app"),
                  QStringLiteral("Remover captura"), QStringLiteral("Não foi possível concluir. Tente novamente."),
                  QStringLiteral("O seu feedback foi guardado, mas não foi possível anexar a captura."),
                  QStringLiteral("Obrigado. O seu feedback foi guardado para análise.") },
                QStringLiteral("Fechar") } },
        { QStringLiteral("id"),
            { { QStringLiteral("Masukan"),
                  QStringLiteral("Apa yang perlu kami perbaiki atau tingkatkan? Teks atau tangkapan layar sudah cukup. "
                                 "Tidak ada yang dikirim sampai Anda memilih Kirim."),
                  QStringLiteral("Apa yang terjadi, atau apa yang kurang?"),
                  QStringLiteral("Lampirkan layar aplikasi ini"), QStringLiteral("Hapus tangkapan layar"),
                  QStringLiteral("Tidak dapat menyelesaikannya. Silakan coba lagi."),
                  QStringLiteral("Masukan Anda tersimpan, tetapi tangkapan layar tidak dapat dilampirkan."),
                  QStringLiteral("Terima kasih. Masukan Anda telah disimpan untuk ditinjau.") },
                QStringLiteral("Tutup") } },
        { QStringLiteral("ru"),
            { { QStringLiteral("Отзыв"),
                  QStringLiteral("Что нам исправить или улучшить? Достаточно текста или снимка экрана. Ничего не "
                                 "отправляется, пока вы не нажмёте «Отправить»."),
                  QStringLiteral("Что произошло или чего не хватает?"),
                  QStringLiteral("Прикрепить этот экран приложения"), QStringLiteral("Удалить снимок"),
                  QStringLiteral("Не удалось выполнить. Попробуйте ещё раз."),
                  QStringLiteral("Ваш отзыв сохранён, но снимок экрана прикрепить не удалось."),
                  QStringLiteral("Спасибо. Ваш отзыв сохранён для рассмотрения.") },
                QStringLiteral("Закрыть") } },
        { QStringLiteral("tr"),
            { { QStringLiteral("Geri bildirim"),
                  QStringLiteral("Neyi düzeltmeli veya iyileştirmeliyiz? Bir metin ya da ekran görüntüsü yeterli. "
                                 "Gönder’i seçene kadar hiçbir şey gönderilmez."),
                  QStringLiteral("Ne oldu ya da ne eksik?"), QStringLiteral("Bu uygulama ekranını ekle"),
                  QStringLiteral("Ekran görüntüsünü kaldır"), QStringLiteral("Tamamlanamadı. Lütfen tekrar deneyin."),
                  QStringLiteral("Geri bildiriminiz kaydedildi ancak ekran görüntüsü eklenemedi."),
                  QStringLiteral("Teşekkürler. Geri bildiriminiz incelenmek üzere kaydedildi.") },
                QStringLiteral("Kapat") } },
    };
    return copies;
}

} // namespace

FeedbackCopy feedbackCopy(const QString &localeName)
{
    const QString language = currentLanguageCode(AppLocale::fromName(localeName).languageCode);
    const auto &copies = table();
    const auto it = copies.find(language);
    return it != copies.end() ? it->second : copies.at(QStringLiteral("en"));
}

FeedbackCopy feedbackCopy(const QWidget *context)
{
    return feedbackCopy(appStrings(context).localeName());
}

} // namespace lagwarden
