#include "host/plugins/secure_storage_plugin.h"

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "services/account/desktop_billing_identity_store.h"
#include "services/account/secure_storage.h"
#include "support/fake_clock.h"
#include "support/identity_fakes.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

// A test executable of its own: it chooses the session bus before anything in the process talks to one.

namespace lagwarden {
namespace {

// The real platform store, reached as the program reaches it: App's identity store over the channel, the
// host's plugin over qtkeychain. This machine runs no Secret Service; the test also points D-Bus at a
// socket that does not exist, so no desktop keyring is reached even where one runs.
TEST(KeychainIdentityStore, WithoutASecretServiceTheFileFallbackIsUsed)
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lagwarden-test-bus");
    test::TempAppDirectories dirs;
    const test::FakeClock clock;
    Messenger messenger;
    SecureStoragePlugin plugin(PluginRegistrar(messenger.host(), nullptr), QStringLiteral("com.lagwarden.test"));
    const auto keychain = std::make_shared<MethodChannelSecureStorage>(messenger.app());
    SecureDesktopBillingIdentityStore store(keychain, FileDesktopBillingIdentityStore(dirs.directories(), clock));
    const QString itemKey = QStringLiteral("desktop_billing_identity");

    EXPECT_THROW(test::waitFor(keychain->read(itemKey)), SecureStorageError);
    EXPECT_EQ(test::waitFor(store.readStored()), std::nullopt);
    const DesktopBillingIdentity identity = test::waitFor(store.loadOrCreate());
    EXPECT_TRUE(test::isGenerated(identity));
    const QString path = dirs.directories().lagwardenFile(QStringLiteral("desktop-billing.json"));
    EXPECT_EQ(readWholeFile(path).bytes, test::storedForm(identity).toUtf8());
    EXPECT_EQ(test::modeOf(path), 0600);
    EXPECT_EQ(test::waitFor(store.loadOrCreate()), identity);
}

} // namespace
} // namespace lagwarden
