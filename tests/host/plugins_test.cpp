#include <QCborArray>
#include <QCborMap>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include "channels/method_channel.h"
#include "host/main_window.h"
#include "host/plugins/file_picking_plugin.h"
#include "host/plugins/sharing_plugin.h"
#include "host/plugins/url_opening_plugin.h"
#include "support/scripted_host.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

// Takes the addresses that would go to the user's default programs.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    explicit UrlCatcher(const QStringList &schemes)
        : _schemes(schemes)
    {
        for (const QString &scheme : _schemes)
            QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    ~UrlCatcher() override
    {
        for (const QString &scheme : _schemes)
            QDesktopServices::unsetUrlHandler(scheme);
    }

    QList<QUrl> opened;

public slots:
    void open(const QUrl &url) { opened.append(url); }

private:
    QStringList _schemes;
};

// App's side of the plugin channels, talking to the plugins that the real window registers.
class PluginsTest : public ::testing::Test {
protected:
    QCoro::Task<QCborValue> call(
        const QString &plugin, const QString &method, QCborValue arguments = QCborValue(nullptr))
    {
        auto channel = std::make_unique<MethodChannel>(QStringLiteral("lagwarden/plugins/") + plugin, messenger.app());
        return channel->invokeMethod(method, std::move(arguments)); // the call outlives the channel object
    }

    Messenger messenger;
    MainWindow window { messenger.host() };
};

TEST_F(PluginsTest, PluginsWithoutACounterpartHereSaySo)
{
    for (const char *plugin : { "push_messaging_core", "push_messaging", "push_installations", "push_delivery_reports",
             "review_prompt", "web_view" }) {
        SCOPED_TRACE(plugin);
        const ChannelError error = test::callFailure(call(QString::fromLatin1(plugin), QStringLiteral("anything")));
        EXPECT_EQ(error.failure(), ChannelFailure::errorAnswer);
        EXPECT_EQ(error.code(), QStringLiteral("ERR_UNAVAILABLE"));
        EXPECT_TRUE(error.message().endsWith(QStringLiteral(" is not available on this system.")));
    }
}

TEST_F(PluginsTest, PackageInformationNamesThisBuild)
{
    EXPECT_EQ(test::waitFor(call(QStringLiteral("package_info"), QStringLiteral("getAll"))),
        QCborValue(QCborMap { { QStringLiteral("appName"), QStringLiteral("Lagwarden") },
            { QStringLiteral("packageName"), QStringLiteral("com.lagwarden.app") },
            { QStringLiteral("version"), QStringLiteral("0.2.15") },
            { QStringLiteral("buildNumber"), QStringLiteral("34") } }));
    EXPECT_EQ(test::callFailure(call(QStringLiteral("package_info"), QStringLiteral("other"))).failure(),
        ChannelFailure::notImplemented);
}

TEST(UrlOpeningPlugin, OpensOnlyAbsoluteWebMailAndFileAddresses)
{
    const struct {
        const char *url;
        bool opens;
    } cases[] = {
        { "https://lagwarden.example/learn/fix-bufferbloat", true },
        { "http://127.0.0.1:8080/", true },
        { "HTTPS://LAGWARDEN.EXAMPLE/", true },
        { "mailto:support@lagwarden.example", true },
        { "file:///tmp/lagwarden-report.html", true },
        { "https://", false },
        { "javascript:alert(1)", false },
        { "ftp://lagwarden.example/", false },
        { "smb://server/share", false },
        { "x-custom-handler:payload", false },
        { "learn/fix-bufferbloat", false },
        { "", false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(UrlOpeningPlugin::canOpen(QUrl(QString::fromUtf8(c.url), QUrl::StrictMode)), c.opens);
    }
}

TEST_F(PluginsTest, OpensAddressesWithTheDefaultProgram)
{
    UrlCatcher catcher({ QStringLiteral("https"), QStringLiteral("javascript") });
    const QString page = QStringLiteral("https://lagwarden.example/troubleshooting");
    const QCborMap pageArguments { { QStringLiteral("url"), page } };
    EXPECT_EQ(
        test::waitFor(call(QStringLiteral("url_opening"), QStringLiteral("canOpen"), pageArguments)), QCborValue(true));
    EXPECT_TRUE(catcher.opened.isEmpty());
    EXPECT_EQ(
        test::waitFor(call(QStringLiteral("url_opening"), QStringLiteral("open"), pageArguments)), QCborValue(true));
    EXPECT_EQ(catcher.opened, QList<QUrl> { QUrl(page) });

    const QCborMap script { { QStringLiteral("url"), QStringLiteral("javascript:alert(1)") } };
    EXPECT_EQ(test::waitFor(call(QStringLiteral("url_opening"), QStringLiteral("open"), script)), QCborValue(false));
    EXPECT_EQ(catcher.opened.size(), 1);

    const QCborMap notAText { { QStringLiteral("url"), 5 } };
    EXPECT_EQ(test::callFailure(call(QStringLiteral("url_opening"), QStringLiteral("open"), notAText)).code(),
        QStringLiteral("ERR_INVALID_ARGUMENTS"));
}

TEST(SharingPlugin, PutsTheTextIntoANewMailMessageIntact)
{
    const QString subject = QStringLiteral("Lagwarden & you: 100% = A+ #1?");
    const QString text = QStringLiteral("Grade A+\nLatency 23 ms & loss 0%\nsee https://x.example/?a=1&b=2");
    const QUrl address = SharingPlugin::messageAddress(text, subject);
    EXPECT_EQ(address.scheme(), QStringLiteral("mailto"));
    EXPECT_TRUE(address.path().isEmpty());
    const QUrlQuery query(address);
    ASSERT_EQ(query.queryItems(QUrl::FullyDecoded).size(), 2);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), subject);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded),
        QString(text).replace(QStringLiteral("\n"), QStringLiteral("\r\n")));
    EXPECT_FALSE(address.toEncoded().contains('\n'));
}

TEST_F(PluginsTest, SharesThroughTheMailProgram)
{
    UrlCatcher catcher({ QStringLiteral("mailto") });
    const QCborMap arguments { { QStringLiteral("text"), QStringLiteral("Größe 23 ms") } };
    EXPECT_EQ(test::waitFor(call(QStringLiteral("sharing"), QStringLiteral("share"), arguments)), QCborValue(true));
    ASSERT_EQ(catcher.opened.size(), 1);
    EXPECT_EQ(QUrlQuery(catcher.opened[0]).queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded),
        QStringLiteral("Größe 23 ms"));
    EXPECT_EQ(test::callFailure(call(QStringLiteral("sharing"), QStringLiteral("share"))).code(),
        QStringLiteral("ERR_INVALID_ARGUMENTS"));
}

TEST(FilePickingPlugin, FiltersByPlainExtensionsOnly)
{
    EXPECT_EQ(FilePickingPlugin::nameFilter({}), QString());
    EXPECT_EQ(FilePickingPlugin::nameFilter({ QStringLiteral("txt"), QStringLiteral("mdmp") }),
        QStringLiteral("Files (*.txt *.mdmp)"));
    for (const char *bad : { "txt) (*", "*", "", "log;rm", "tar.gz", "ä" }) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(FilePickingPlugin::nameFilter({ QStringLiteral("log"), QString::fromUtf8(bad) }).has_value());
    }
}

class FilePickingTest : public PluginsTest {
protected:
    QFileDialog *openDialog()
    {
        QFileDialog *dialog = nullptr;
        test::spinUntil([&] {
            dialog = window.findChild<QFileDialog *>(QStringLiteral("file-picking-dialog"));
            return dialog && dialog->isVisible();
        });
        return dialog;
    }

    QTemporaryDir folder;
};

TEST_F(FilePickingTest, AnswersTheChosenFile)
{
    const QString path = folder.filePath(QStringLiteral("crash.log"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QCborMap arguments { { QStringLiteral("title"), QStringLiteral("Attach a file") },
        { QStringLiteral("allowedExtensions"), QCborArray { QStringLiteral("log") } } };
    auto picking = call(QStringLiteral("file_picking"), QStringLiteral("openFile"), arguments);
    QFileDialog *dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Attach a file"));
    EXPECT_EQ(dialog->nameFilters(), QStringList { QStringLiteral("Files (*.log)") });
    // As the user does: type the file's path into the name field, then Open.
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(path);
    static_cast<QDialog *>(dialog)->accept();
    EXPECT_EQ(test::waitFor(std::move(picking)), QCborValue(path));
}

TEST_F(FilePickingTest, AnswersNullWhenCancelledAndRefusesBadArguments)
{
    auto picking = call(QStringLiteral("file_picking"), QStringLiteral("openFile"));
    QFileDialog *dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->reject();
    EXPECT_EQ(test::waitFor(std::move(picking)), QCborValue(nullptr));

    const QCborMap bad { { QStringLiteral("allowedExtensions"), QCborArray { QStringLiteral("log) (*") } } };
    EXPECT_EQ(test::callFailure(call(QStringLiteral("file_picking"), QStringLiteral("openFile"), bad)).code(),
        QStringLiteral("ERR_INVALID_ARGUMENTS"));
    const QCborMap notAList { { QStringLiteral("allowedExtensions"), QStringLiteral("log") } };
    EXPECT_EQ(test::callFailure(call(QStringLiteral("file_picking"), QStringLiteral("openFile"), notAList)).code(),
        QStringLiteral("ERR_INVALID_ARGUMENTS"));
}

TEST_F(PluginsTest, SecureStorageRefusesCallsWithoutAKey)
{
    for (const char *method : { "read", "write" }) {
        SCOPED_TRACE(method);
        const QCborMap noKey { { QStringLiteral("value"), QStringLiteral("secret") } };
        EXPECT_EQ(test::callFailure(call(QStringLiteral("secure_storage"), QString::fromLatin1(method), noKey)).code(),
            QStringLiteral("ERR_INVALID_ARGUMENTS"));
    }
    const QCborMap noValue { { QStringLiteral("key"), QStringLiteral("desktop_billing_identity") } };
    EXPECT_EQ(test::callFailure(call(QStringLiteral("secure_storage"), QStringLiteral("write"), noValue)).code(),
        QStringLiteral("ERR_INVALID_ARGUMENTS"));
}

TEST_F(PluginsTest, SecureStorageOutOfReachIsAnErrorAnswer)
{
    // A session bus address where nothing listens (set before anything in this process uses the bus).
    QTemporaryDir nowhere;
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(nowhere.filePath(QStringLiteral("bus"))));
    const QCborMap named { { QStringLiteral("key"), QStringLiteral("desktop_billing_identity") } };
    const ChannelError error = test::callFailure(call(QStringLiteral("secure_storage"), QStringLiteral("read"), named));
    EXPECT_EQ(error.failure(), ChannelFailure::errorAnswer);
    EXPECT_EQ(error.code(), QStringLiteral("ERR_SECURE_STORAGE"));
    EXPECT_FALSE(error.message().isEmpty());
}

} // namespace
} // namespace lagwarden

#include "plugins_test.moc"
