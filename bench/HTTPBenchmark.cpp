// Sequential small GET requests to a loopback server: through a command's
// "net.resumeHTTPRequest" (the hub's dispatch, the handler, the callback), through
// a URL session, and through the transfer library's own multi interface driven on
// the calling thread, in the same run, so that each layer's cost shows.
#include "KolvaneCommands/API/AppManager.hpp"
#include "KolvaneCommands/API/CommandAPIClientProtocol.hpp"
#include "KolvaneCommands/API/KolvaneAPI.hpp"
#include "Platform/Networking/URLSession.hpp"
#include "support/HTTPTestServer.hpp"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <condition_variable>
#include <mutex>

namespace {

using namespace kolvane;

// Requests per iteration in each benchmark here; with Iterations(3) a full run makes 3 * 1000 =
// 3000.
constexpr int kRequests = 1000;

// Started by the first call and shared by the three benchmarks, so its start-up falls outside
// their timed loops. It is never deleted, so no destructor runs at exit.
test::HTTPTestServer& server() {
    static test::HTTPTestServer* instance = [] {
        auto* made = new test::HTTPTestServer;
        made->route("/small", test::HTTPTestResponse{.headers = {{"Content-Type", "text/plain"}}, .body = "hello"});
        return made;
    }();
    return *instance;
}

// The launcher's side without a service or a window: the hub needs both configured.
class NoAppManager final : public AppManager {
  public:
    void closeWindow(bool) override {}
    std::shared_ptr<CommandToast> showToast(ToastStyle, std::string, std::optional<std::string>) override {
        return nullptr;
    }
    void showHUD(std::string) override {}
    void showError(ErrorPtr, std::string) override {}
    void showClipboardHUD(std::string) override {}
};

// Answers each request inline, before the call returns, so loading and unloading a command needs
// no service process and adds no waiting on one.
class NoServiceClient final : public CommandAPIClientProtocol {
  public:
    void ping(Completion<std::string> reply) override { reply(std::string("pong")); }
    void loadCommand(ExtensionPackage package, Completion<ExtensionPackage> completion) override {
        completion(std::move(package));
    }
    void unloadCommand(const ExtensionId&, Completion<Unit> completion) override { completion(Unit{}); }
    // Succeeds with an empty optional, meaning there is no return value, which differs from an
    // error.
    void callback(CallbackMessage, Completion<std::optional<Value>> completion) override {
        completion(std::optional<Value>());
    }

  protected:
    Result<Unit> makeConnection() override { return Unit{}; }
    void closeConnection() override {}
    void requestTermination() override {}
};

// Loads one command into the shared hub, then sends its requests one at a time: the next starts
// only when the callback of the last has delivered the body. Setup and the URL are done before the
// timed loop.
void APISequentialGets(benchmark::State& state) {
    const auto& hub = KolvaneAPI::shared();
    hub->configure(std::make_shared<NoAppManager>(), nullptr,
                   [](const std::shared_ptr<KolvaneAPI>&) { return std::make_shared<NoServiceClient>(); });
    const ExtensionId commandId("bench", "fetch", "BENCH-UUID");
    ExtensionPackage package(ExtensionId("bench", "BENCH-UUID"), URL::fileURL("/tmp/bench", true), std::nullopt,
                             ExtensionLaunchCommand(commandId, std::nullopt));
    hub->loadCommand(package, nullptr, [](Result<ExtensionPackage>) {});
    // Messages name their command by this string, so it has to come from the same id that the
    // package was loaded with.
    const auto rawId = commandId.rawValue();
    const auto url = server().url("/small");

    std::mutex mutex;
    std::condition_variable done;
    for (auto _ : state) {
        for (int i = 0; i < kRequests; ++i) {
            // The callbacks capture these locals by reference, so the iteration must not end
            // before the wait below has seen finished.
            bool finished = false; // guarded by mutex
            bool ok = false;       // guarded by mutex
            bool replied = false;
            hub->dispatchMessage(
                rawId, "net", "resumeHTTPRequest", {{"url", Value(url)}},
                [&](Result<KolvaneAPI::CallbackParameters> event) {
                    std::lock_guard lock(mutex);
                    // A failed event, one without data, or data lacking the "data" key gives a
                    // null pointer here, and ok then stays false instead of a null being followed.
                    const Value* data = event && event->data ? event->data->find("data") : nullptr;
                    ok = data && data->asString() && *data->asString() == "hello";
                    finished = true;
                    // Notified with the mutex held, so the waiter cannot return and destroy the
                    // condition variable while notify_one is still running.
                    done.notify_one();
                },
                {}, [&](Result<std::optional<Value>> reply) { replied = reply.has_value(); });
            std::unique_lock lock(mutex);
            // The predicate also covers a callback that ran before this wait began: finished is
            // already true and the wait returns at once.
            done.wait(lock, [&] { return finished; });
            if (!ok || !replied) {
                state.SkipWithError("a request failed");
                break;
            }
        }
    }
    // The hub is shared and outlives this function, so the command is taken out again.
    hub->unloadCommand(commandId, [](Result<Unit>) {});
    state.SetItemsProcessed(state.iterations() * kRequests);
    state.SetLabel("requests/s = items_per_second");
}
// Wall-clock time is used because this thread mostly sleeps in the wait; its CPU time would make
// the request rate look far too high.
BENCHMARK(APISequentialGets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Makes a new task for each request but keeps one session throughout, so session set-up is not
// timed.
void SessionSequentialGets(benchmark::State& state) {
    auto session = URLSession::make();
    const URLRequest request(URL::parse(server().url("/small")));
    std::mutex mutex;
    std::condition_variable done;
    for (auto _ : state) {
        for (int i = 0; i < kRequests; ++i) {
            bool finished = false; // guarded by mutex
            bool ok = false;       // guarded by mutex
            session
                ->dataTask(request,
                           [&](std::optional<URLSessionDataTask::Data> data, auto, ErrorPtr error) {
                               std::lock_guard lock(mutex);
                               // The body "hello" has 5 bytes; an error, absent data or another
                               // length fails the request.
                               ok = !error && data && data->size() == 5;
                               finished = true;
                               done.notify_one();
                           })
                ->resume();
            std::unique_lock lock(mutex);
            done.wait(lock, [&] { return finished; });
            if (!ok) {
                state.SkipWithError("a request failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kRequests);
    state.SetLabel("baseline=CurlMultiSequentialGets requests/s = items_per_second");
}
BENCHMARK(SessionSequentialGets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Counts the bytes and drops them. libcurl treats a return value other than the size it passed as
// a write error and aborts the transfer, so the full product goes back.
std::size_t discard(char*, std::size_t size, std::size_t count, void* received) {
    *static_cast<std::size_t*>(received) += size * count;
    return size * count;
}

// Drives one reused easy handle on this thread, with no callback thread or lock, as the baseline
// for the session benchmark.
void CurlMultiSequentialGets(benchmark::State& state) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURLM* multi = curl_multi_init();
    CURL* easy = curl_easy_init();
    const auto url = server().url("/small");
    std::size_t received = 0;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &received);
    for (auto _ : state) {
        for (int i = 0; i < kRequests; ++i) {
            // discard adds up over the chunks of a body, so without this reset the second request
            // would end at 10 and fail the check for 5.
            received = 0;
            curl_multi_add_handle(multi, easy);
            int running = 1;
            while (running) {
                curl_multi_perform(multi, &running);
                // Sleeps until a socket is ready, at most 1000 ms, instead of spinning; skipped
                // once the transfer has ended.
                if (running) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
            }
            CURLcode result = CURLE_OK;
            int left = 0;
            // Empties the message queue and copies the result out now, because removing the handle
            // below invalidates the message.
            while (CURLMsg* message = curl_multi_info_read(multi, &left))
                if (message->msg == CURLMSG_DONE) result = message->data.result;
            // A handle still attached to the multi handle cannot be added again, so it is detached
            // before the next round.
            curl_multi_remove_handle(multi, easy);
            if (result != CURLE_OK || received != 5) {
                state.SkipWithError("a request failed");
                break;
            }
        }
    }
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    state.SetItemsProcessed(state.iterations() * kRequests);
    state.SetLabel("requests/s = items_per_second");
}
BENCHMARK(CurlMultiSequentialGets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
