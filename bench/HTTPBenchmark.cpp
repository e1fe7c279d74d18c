// Sequential small GET requests to a loopback server: through a URL session, and
// through the transfer library's own multi interface driven on the calling thread,
// in the same run, so that the session's cost over the bare library shows.
#include "Platform/Networking/URLSession.hpp"
#include "support/HTTPTestServer.hpp"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <condition_variable>
#include <mutex>

namespace {

using namespace kolvane;

constexpr int kRequests = 1000;

test::HTTPTestServer& server() {
    static test::HTTPTestServer* instance = [] {
        auto* made = new test::HTTPTestServer;
        made->route("/small", test::HTTPTestResponse{.headers = {{"Content-Type", "text/plain"}}, .body = "hello"});
        return made;
    }();
    return *instance;
}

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

std::size_t discard(char*, std::size_t size, std::size_t count, void* received) {
    *static_cast<std::size_t*>(received) += size * count;
    return size * count;
}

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
            received = 0;
            curl_multi_add_handle(multi, easy);
            int running = 1;
            while (running) {
                curl_multi_perform(multi, &running);
                if (running) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
            }
            CURLcode result = CURLE_OK;
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &left))
                if (message->msg == CURLMSG_DONE) result = message->data.result;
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
