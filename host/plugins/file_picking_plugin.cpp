#include "host/plugins/file_picking_plugin.h"

#include <QCborArray>
#include <QCborMap>
#include <QFileDialog>
#include <QPointer>
#include <QRegularExpression>

#include <qcoro/qcorosignal.h>

namespace lagwarden {

namespace {

QCoro::Task<MethodReply> answerFilePicking(QPointer<QWidget> window, MethodCall call)
{
    if (call.method != QStringLiteral("openFile"))
        co_return MethodReply::notImplemented();
    const QCborMap options = call.arguments.toMap();
    const QCborValue extensionsValue = options.value(QStringLiteral("allowedExtensions"));
    const QCborValue titleValue = options.value(QStringLiteral("title"));
    if (!(extensionsValue.isUndefined() || extensionsValue.isNull() || extensionsValue.isArray())
        || !(titleValue.isUndefined() || titleValue.isNull() || titleValue.isString()))
        co_return invalidArguments(QStringLiteral("title must be a text and allowedExtensions a list"));
    QStringList extensions;
    for (const QCborValue &extension : extensionsValue.toArray()) {
        if (!extension.isString())
            co_return invalidArguments(QStringLiteral("allowedExtensions must hold texts"));
        extensions.append(extension.toString());
    }
    const auto filter = FilePickingPlugin::nameFilter(extensions);
    if (!filter)
        co_return invalidArguments(QStringLiteral("an extension may hold only letters and digits"));

    QPointer<QFileDialog> dialog = new QFileDialog(window, titleValue.toString());
    dialog->setObjectName(QStringLiteral("file-picking-dialog"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    if (!filter->isEmpty())
        dialog->setNameFilter(*filter);
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog) // the window closed under it
        co_return MethodReply::success();
    const QStringList chosen = dialog->selectedFiles();
    dialog->deleteLater();
    if (result != QDialog::Accepted || chosen.isEmpty())
        co_return MethodReply::success();
    co_return MethodReply::success(chosen.constFirst());
}

} // namespace

FilePickingPlugin::FilePickingPlugin(const PluginRegistrar &registrar)
    : _channel(pluginChannelName(QStringLiteral("file_picking")), registrar.messenger())
{
    QPointer<QWidget> window = registrar.window();
    _channel.setMethodCallHandler([window](MethodCall call) { return answerFilePicking(window, std::move(call)); });
}

std::optional<QString> FilePickingPlugin::nameFilter(const QStringList &extensions)
{
    if (extensions.isEmpty())
        return QString();
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9]{1,16}$"));
    QStringList patterns;
    for (const QString &extension : extensions) {
        if (!plain.match(extension).hasMatch())
            return std::nullopt;
        patterns.append(QStringLiteral("*.") + extension);
    }
    return QStringLiteral("Files (%1)").arg(patterns.join(QLatin1Char(' ')));
}

} // namespace lagwarden
