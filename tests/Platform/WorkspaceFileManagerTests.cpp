// Revealing files through the desktop's file-manager service, on a private
// session bus that the test starts, with a file manager of its own on it.
#include "Platform/AppKit/Workspace.hpp"
#include "support/AnnouncingProcess.hpp"
#include "support/RecordingApplication.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TestSupport.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <unistd.h>

namespace kolvane {
namespace {

// Checked for execute permission before it is started, so a machine without it skips these tests
// instead of failing them.
constexpr const char* kDBusDaemon = "/usr/bin/dbus-daemon";

// A session bus of the test's own, stopped when it goes away.
class PrivateBus {
  public:
    // Returns null with the cause in reason when the daemon is missing or does not start;
    // otherwise the returned object owns the running process. Callers must check for null before
    // using address().
    static std::unique_ptr<PrivateBus> start(std::string& reason) {
        if (::access(kDBusDaemon, X_OK) != 0) {
            reason = std::string(kDBusDaemon) + " is not installed";
            return nullptr;
        }
        // The daemon has to stay in the foreground, since with a fork the process held here would
        // not be the one serving the bus. Its address goes to descriptor 1, standard output, where
        // it becomes the announcement that address() returns.
        auto process =
            test::AnnouncingProcess::start(kDBusDaemon, {"--session", "--nofork", "--nopidfile", "--print-address=1"},
                                           std::chrono::seconds(15), reason);
        if (!process) return nullptr;
        // The constructor is private, so std::make_unique could not call it.
        return std::unique_ptr<PrivateBus>(new PrivateBus(std::move(process)));
    }

    // The announced first line is the bus address.
    const std::string& address() const { return process_->announcement(); }

  private:
    explicit PrivateBus(std::unique_ptr<test::AnnouncingProcess> process) : process_(std::move(process)) {}
    std::unique_ptr<test::AnnouncingProcess> process_;
};

// GDBus checks incoming calls against this description and answers unknown methods or wrong
// argument types itself. handleCall can therefore unpack its parameters as a string array and a
// string without checking them.
constexpr const char* kFileManagerInterface = R"(
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="URIs" direction="in"/>
      <arg type="s" name="StartupId" direction="in"/>
    </method>
  </interface>
</node>)";

// Owns org.freedesktop.FileManager1 on the bus and writes down what it is asked
// to show; serves calls on a thread of its own.
class FakeFileManager {
  public:
    explicit FakeFileManager(const std::string& address) {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, false);
        // GDBus delivers an object's method calls in the context that was thread-default when the
        // object was registered. Pushing context_ first sends them to the loop that thread_ runs;
        // without it they would go to the test thread's default context, which nothing here
        // iterates.
        g_main_context_push_thread_default(context_);
        GError* error = nullptr;
        connection_ =
            g_dbus_connection_new_for_address_sync(address.c_str(),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, &error);
        if (connection_) {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kFileManagerInterface, nullptr);
            static const GDBusInterfaceVTable vtable = {&FakeFileManager::handleCall, nullptr, nullptr, {}};
            // The object is registered before the name is requested, so whoever finds the name on
            // the bus also finds the object behind it. The raw this pointer becomes self in
            // handleCall, so the manager must stay in place while calls can arrive.
            g_dbus_connection_register_object(connection_, "/org/freedesktop/FileManager1", node->interfaces[0],
                                              &vtable, this, nullptr, nullptr);
            g_dbus_node_info_unref(node);
            GVariant* reply = g_dbus_connection_call_sync(
                connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
            if (reply) g_variant_unref(reply);
        }
        // One error variable serves both steps, because the name is requested only when connecting
        // succeeded and left it null.
        if (error) g_error_free(error);
        // A context belongs to one thread at a time, so it is released here before thread_ pushes
        // it and runs the loop.
        g_main_context_pop_thread_default(context_);
        thread_ = std::thread([this] {
            g_main_context_push_thread_default(context_);
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
    }

    ~FakeFileManager() {
        g_main_loop_quit(loop_);
        // Once the thread has ended, no handleCall can still be using this object, and only then
        // are the connection, loop and context released.
        thread_.join();
        if (connection_) {
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    bool isReady() const { return connection_ != nullptr; }

    // Hands out a copy made under the lock, so a test can compare it while the service thread may
    // still be adding calls.
    std::vector<std::pair<std::vector<std::string>, std::string>> calls() {
        std::lock_guard guard(mutex_);
        return calls_;
    }

  private:
    // A static function because GDBus takes a plain C callback; it runs on thread_.
    static void handleCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        auto* manager = static_cast<FakeFileManager*>(self);
        if (std::string_view(method) == "ShowItems") {
            GVariantIter* uris = nullptr;
            const gchar* startupId = nullptr;
            // The array comes back as an iterator that must be freed, while &s borrows the string
            // from parameters, so startupId is copied into calls_ before the reply.
            g_variant_get(parameters, "(as&s)", &uris, &startupId);
            std::vector<std::string> list;
            const gchar* uri = nullptr;
            while (g_variant_iter_loop(uris, "&s", &uri))
                list.emplace_back(uri);
            g_variant_iter_free(uris);
            std::lock_guard guard(manager->mutex_);
            manager->calls_.emplace_back(std::move(list), startupId);
        }
        // The call is recorded before this empty reply goes out, so a caller that waits for the
        // reply finds it in calls() afterwards.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    std::thread thread_;
    // calls_ is appended to on thread_ and read on the test's thread.
    std::mutex mutex_;
    std::vector<std::pair<std::vector<std::string>, std::string>> calls_; // guarded by mutex_
};

class WorkspaceOnASessionBus : public testing::Test {
  protected:
    void SetUp() override {
        std::string reason;
        bus = PrivateBus::start(reason);
        // Skipping in SetUp also keeps the test body from running, so the tests can use bus
        // without a null check.
        if (!bus) GTEST_SKIP() << "No private session bus: " << reason;
        environment.set("DBUS_SESSION_BUS_ADDRESS", bus->address());
    }

    test::ScopedEnvironment environment;
    std::unique_ptr<PrivateBus> bus;
    test::TemporaryDirectory folder;
};

TEST_F(WorkspaceOnASessionBus, AFileManagerOnTheBusShowsTheItems) {
    FakeFileManager manager(bus->address());
    ASSERT_TRUE(manager.isReady());
    // The space in the first name and the directory flag on the second exercise the URL form; the
    // expected values come from the same URL objects. Both items must arrive in one call, in this
    // order.
    const std::vector<URL> items = {URL::fileURL(folder.path() / "a b.txt", false),
                                    URL::fileURL(folder.path() / "sub", true)};
    ASSERT_TRUE(Workspace::system()->activateFileViewerSelecting(items));
    EXPECT_EQ(manager.calls(), (std::vector<std::pair<std::vector<std::string>, std::string>>{
                                   {{items[0].absoluteString(), items[1].absoluteString()}, ""}}));
}

TEST_F(WorkspaceOnASessionBus, EachRevealReachesTheSessionBusOfTheMoment) {
    const std::vector<URL> items = {URL::fileURL(folder.path() / "a.txt", false)};
    const std::vector<std::pair<std::vector<std::string>, std::string>> shown = {{{items[0].absoluteString()}, ""}};
    {
        // The inner scope closes this manager's connection while its bus is still running, before
        // bus.reset() below.
        FakeFileManager manager(bus->address());
        ASSERT_TRUE(manager.isReady());
        ASSERT_TRUE(Workspace::system()->activateFileViewerSelecting(items));
        EXPECT_EQ(manager.calls(), shown);
    }
    // That bus ends and another takes its place.
    bus.reset();
    std::string reason;
    bus = PrivateBus::start(reason);
    ASSERT_TRUE(bus) << reason;
    // A reveal that kept using the first bus, whose address was set in SetUp, would not reach the
    // manager created next.
    environment.set("DBUS_SESSION_BUS_ADDRESS", bus->address());
    FakeFileManager manager(bus->address());
    ASSERT_TRUE(manager.isReady());
    ASSERT_TRUE(Workspace::system()->activateFileViewerSelecting(items));
    // This manager started with an empty list, so equality means that exactly one call, the second
    // reveal, reached it.
    EXPECT_EQ(manager.calls(), shown);
}

TEST_F(WorkspaceOnASessionBus, WithoutAFileManagerOnTheBusTheFolderOpens) {
    // No FakeFileManager is created here, so nothing on the private bus owns the file-manager name
    // and the reveal has to take another route.
    const auto record = folder.path() / "launches";
    const auto desktopFile =
        test::installRecordingApplication("org.kolvane.Folders", "Kolvane Folders", record, {"inode/directory"});
    test::RemovedAtEnd removed(desktopFile);
    const auto workspace = Workspace::system();
    // Another test of this process may have made a different application the default before.
    ASSERT_TRUE(test::waitFor(
        [&] {
            // Waits until the lookup for a folder yields the application just installed; otherwise
            // the reveal could launch a different one and record stay empty.
            return workspace->urlForApplicationToOpen(URL::fileURL(folder.path(), true)) ==
                   URL::fileURL(desktopFile, false);
        },
        std::chrono::seconds(30)));
    ASSERT_TRUE(workspace->activateFileViewerSelecting({URL::fileURL(folder.path() / "item.txt", false)}));
    // The launch may be recorded some time after the reveal returns, so the test polls for it
    // before comparing.
    ASSERT_TRUE(test::waitFor([&] { return !test::recordedLaunches(record).empty(); }, std::chrono::seconds(30)));
    // One launch with one argument: revealing item.txt opens the folder that contains it, not the
    // file.
    EXPECT_EQ(test::recordedLaunches(record), (std::vector<std::vector<std::string>>{{folder.path().string()}}));
}

} // namespace
} // namespace kolvane
