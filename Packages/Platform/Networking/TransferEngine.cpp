/*
 * Runs HTTP transfers for the whole process on one detached thread around a libcurl multi handle.
 * Other threads only append Start or Cancel commands under a mutex and wake the loop, which
 * applies them, moves the transfers on and collects those that are done. Each transfer holds its
 * task, easy handle, received headers and body until it is finished, failed or cancelled. Finished
 * and failed transfers report through the task's complete(), while a cancelled one is only
 * dropped, since its task already has an outcome. Connections, TLS sessions and resolved names go
 * through one share handle; cookies do not.
 */
#include "Platform/Networking/TransferEngine.hpp"

#include "Platform/Dispatch/NoDestructor.hpp"
#include "Platform/Foundation/HTTPHeaderField.hpp"
#include "Platform/Networking/HTTPCookieStore.hpp"
#include "Platform/Networking/HTTPResponseHeaders.hpp"
#include "Platform/Networking/NetworkInterfaces.hpp"
#include "Platform/Networking/URLSessionError.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <variant>

namespace kolvane::networking_detail {
namespace {

using Data = URLSessionDataTask::Data;

// How long the transfer thread sleeps when nothing runs; posting work wakes it at once.
constexpr int kIdleWaitMilliseconds = 60'000;
// The longest sleep while transfers run, so that idle time-outs are checked on time.
constexpr long kBusyWaitMilliseconds = 1'000;

// Ends the process. It is for failures that leave the engine unable to go on, such as running out
// of memory or having no transfer thread; the failure of a single request goes through fail()
// instead.
[[noreturn]] void fatal(const char* what) {
    std::fprintf(stderr, "URLSession: %s\n", what);
    std::abort();
}

// Frees the whole list, so an SList must hold the head and never a later node.
struct SListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using SList = std::unique_ptr<curl_slist, SListDeleter>;

// Adds a copy of the line, so the caller's string may be a temporary.
void append(SList& list, const std::string& line) {
    auto* grown = curl_slist_append(list.get(), line.c_str());
    // On failure the library returns null and leaves the old list as it was; otherwise it returns
    // the head, which for a non-empty list is the pointer already held. That is why ownership is
    // released before the reset: resetting to the same pointer would free the list just extended.
    if (!grown) fatal("out of memory");
    (void)list.release();
    list.reset(grown);
}

// One running request: the task, its transfer handle and what has arrived so far.
// Owned and touched by the transfer thread only.
struct Transfer {
    // Keeps the task alive while the transfer runs, and with it the settings whose body bytes the
    // handle reads in place.
    std::shared_ptr<URLSessionDataTask> task;
    CURL* easy = nullptr;
    SList headerList;
    // Starts zeroed, so it reads as an empty message when the library fails without writing a
    // text.
    std::array<char, CURL_ERROR_SIZE> errorText{};
    Data body;
    // The task's limit of body bytes, and whether the body grew past it (which stopped the transfer).
    std::optional<std::size_t> maximumBodySize;
    bool bodyTooLarge = false;
    HTTPResponseHeaders headers;
    // The cookie lines the partition held when the transfer was configured; keepCookies() hands
    // them to the store beside the lines left at the end.
    std::vector<std::string> cookiesBefore;

    Transfer() = default;
    // The handle stores the address of this object and of its error buffer, so a Transfer must
    // stay where it was created. The map therefore holds it by pointer.
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    // The handle is cleaned up before the members are destroyed, because it still refers to the
    // header list and the error buffer. A handle that was added to the multi handle must be
    // removed from it first.
    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
    }
};

// Called by the library on the transfer thread for each piece of the final body, after any content
// decoding that was asked for.
std::size_t receiveBody(char* bytes, std::size_t size, std::size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    const auto length = size * count;
    // The body never grows past the limit, so the subtraction cannot wrap. With a limit of 10 and
    // 8 bytes held, a piece of 2 is taken and a piece of 3 is refused whole.
    if (const auto& limit = transfer.maximumBodySize; limit && length > *limit - transfer.body.size()) {
        // A short count makes the library end the transfer, so no more of it is read.
        transfer.bodyTooLarge = true;
        return 0;
    }
    transfer.body.insert(transfer.body.end(), bytes, bytes + length);
    return length;
}

// Header lines arrive one at a time, for every response of the redirect chain.
std::size_t receiveHeader(char* bytes, std::size_t size, std::size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    transfer.headers.receive(std::string_view(bytes, size * count));
    return size * count;
}

// The fields the request sets, and empty ones that keep the transfer library
// from adding its defaults. Framing fields are the transport's.
SList headerList(const URLRequest& request) {
    // For example, a field "X-Note" with the value "a" becomes "X-Note: a", and with no value
    // "X-Note;". A line that ends in a bare colon, as "Expect:", tells the library to leave that
    // field out.
    SList list;
    for (const auto& [name, value] : request.allHTTPHeaderFields()) {
        if (isSameHTTPHeaderName(name, "Content-Length") || isSameHTTPHeaderName(name, "Transfer-Encoding")) continue;
        // "Name;" is how the library sends a field with an empty value.
        append(list, value.empty() ? name + ";" : name + ": " + value);
    }
    for (const char* name : {"Accept", "Content-Type", "Expect"})
        if (!request.value(name)) append(list, std::string(name) + ":");
    return list;
}

// Reads every cookie the handle now knows, as lines that can be given back through
// CURLOPT_COOKIELIST. The result is empty when there are none or the query fails. The library's
// list belongs to the caller, hence the SList.
std::vector<std::string> cookieLines(CURL* easy) {
    std::vector<std::string> lines;
    curl_slist* list = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &list) != CURLE_OK) return lines;
    SList owned(list);
    for (auto* item = list; item; item = item->next)
        lines.emplace_back(item->data);
    return lines;
}

} // namespace

class TransferEngine::Worker {
  public:
    // The first call builds the worker and starts its thread; calls made meanwhile on other
    // threads wait for that to end.
    static Worker& shared() {
        static dispatch_detail::NoDestructor<Worker> worker;
        return *worker;
    }

    Worker() {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) fatal("could not start the transfer library");
        multi_ = curl_multi_init();
        share_ = curl_share_init();
        if (!multi_ || !share_) fatal("could not start the transfer library");
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Worker::lockShare);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Worker::unlockShare);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        // Cookies are left out of the shared kinds, so each handle has its own and one session's
        // cookies do not reach another's requests.
        for (auto data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS})
            curl_share_setopt(share_, CURLSHOPT_SHARE, data);
        // The thread starts last, since run() uses the multi handle at once and apply() needs the
        // finished share handle. It is detached and uses this object for as long as the process
        // lives.
        try {
            std::thread([this] { run(); }).detach();
        } catch (const std::system_error&) {
            fatal("could not start the transfer thread");
        }
    }

    struct Start {
        std::shared_ptr<URLSessionDataTask> task;
    };
    struct Cancel {
        std::uint64_t taskIdentifier;
    };
    using Command = std::variant<Start, Cancel>;

    // May be called on any thread. Commands are applied in the order they were posted.
    void post(Command command) {
        {
            std::lock_guard lock(mutex_);
            pending_.push_back(std::move(command));
        }
        // A wake-up sent while the loop is not polling makes its next poll return at once, so a
        // command added just after the loop emptied the queue does not wait out the sleep.
        curl_multi_wakeup(multi_);
    }

  private:
    // The library names the kind of data, which picks the mutex. Shared and exclusive access are
    // treated alike, as a plain mutex has only one mode.
    static void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* context) {
        static_cast<Worker*>(context)->shareLocks_[static_cast<std::size_t>(data)].lock();
    }
    static void unlockShare(CURL*, curl_lock_data data, void* context) {
        static_cast<Worker*>(context)->shareLocks_[static_cast<std::size_t>(data)].unlock();
    }

    // One round applies the commands, lets the transfers progress, finishes those that are done
    // and sleeps until there is more to do. Commands come first so that a new transfer starts in
    // the same round.
    [[noreturn]] void run() {
        for (;;) {
            std::vector<Command> commands;
            {
                // Swapping the queue out keeps the lock short: posting threads are not held up
                // while commands are applied.
                std::lock_guard lock(mutex_);
                commands.swap(pending_);
            }
            for (auto& command : commands)
                std::visit([this](auto& c) { apply(c); }, command);

            int running = 0;
            curl_multi_perform(multi_, &running);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
                // The result is passed by value because finish() removes the handle, after which
                // the message may no longer be read.
                if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result);
            }

            long wait = kIdleWaitMilliseconds;
            if (!transfers_.empty()) {
                long due = -1;
                curl_multi_timeout(multi_, &due);
                // The library gives -1 when it has no timer of its own. So -1 gives 1000 ms, 20
                // gives 20 ms and 5000 gives 1000 ms; traffic or a posted command ends the sleep
                // sooner.
                wait = due < 0 ? kBusyWaitMilliseconds : std::min(due, kBusyWaitMilliseconds);
            }
            curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait), nullptr);
        }
    }

    void apply(Start& start) {
        // Cancelled before its turn came: nothing to send.
        if (start.task->state() != URLSessionDataTask::State::running) return;
        auto transfer = std::make_unique<Transfer>();
        transfer->task = std::move(start.task);
        transfer->easy = curl_easy_init();
        if (!transfer->easy) fatal("out of memory");
        // A transfer that fails here or at the next step never enters the map; it reports its
        // error and is freed on return.
        if (auto result = configure(*transfer); result != CURLE_OK) {
            fail(*transfer, result);
            return;
        }
        if (curl_multi_add_handle(multi_, transfer->easy) != CURLM_OK) {
            fail(*transfer, CURLE_FAILED_INIT);
            return;
        }
        const auto identifier = transfer->task->taskIdentifier();
        transfers_.emplace(identifier, std::move(transfer));
    }

    // Finding nothing is normal: the transfer may have finished already, or its Start was skipped
    // or is still to come and will be skipped, because the task is completed before Cancel is
    // posted.
    void apply(const Cancel& cancel) {
        auto found = transfers_.find(cancel.taskIdentifier);
        if (found == transfers_.end()) return;
        auto transfer = std::move(found->second);
        transfers_.erase(found);
        curl_multi_remove_handle(multi_, transfer->easy);
        // Cookies received before the cancellation are kept too. They must be read while the
        // handle still exists.
        keepCookies(*transfer);
    }

    CURLcode configure(Transfer& transfer) {
        const auto& settings = TransferEngine::settings(*transfer.task);
        const auto& request = settings.request;
        CURL* easy = transfer.easy;
        // The URL is present, because resume() refuses a request without one before it gets here.
        const std::string url = request.url()->absoluteString();
        // An interval of zero or less becomes 60 seconds.
        const double timeout = request.timeoutInterval() > 0 ? request.timeoutInterval() : 60;
        transfer.headerList = headerList(request);
        transfer.maximumBodySize = settings.maximumBodySize;

        // Options that cannot fail with valid arguments are set without checks; the
        // URL, the protocols and the body report their failures.
        curl_easy_setopt(easy, CURLOPT_PRIVATE, static_cast<void*>(&transfer));
        // Keeps the library from using signals, which do not suit a process with several threads.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_SHARE, share_);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.errorText.data());
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, settings.maximumRedirects);
        // Together these make the idle time-out: 2.5 seconds allows 2500 ms for connecting, then 3
        // whole seconds below one byte a second. Rounding up keeps a fraction such as 0.4 from
        // becoming 0, which would switch the check off.
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout * 1000));
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::ceil(timeout)));
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &receiveBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &receiveHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headerList.get());
        // The field is already in the header list; this option is what makes the library decode
        // the body it gets back.
        if (auto encodings = request.value("Accept-Encoding"))
            curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, encodings->c_str());

        // The cookie engine runs for every request, so that a chain of redirects keeps
        // its cookies; only a partition keeps them past the request.
        curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
        if (settings.cookiePartition) {
            transfer.cookiesBefore = settings.cookies->cookies(*settings.cookiePartition);
            for (const auto& line : transfer.cookiesBefore)
                curl_easy_setopt(easy, CURLOPT_COOKIELIST, line.c_str());
        }

        for (auto [option, value] :
             {std::pair{CURLOPT_URL, url.c_str()}, std::pair{CURLOPT_PROTOCOLS_STR, "http,https"},
              std::pair{CURLOPT_REDIR_PROTOCOLS_STR, "http,https"}}) {
            if (auto result = curl_easy_setopt(easy, option, value); result != CURLE_OK) return result;
        }
        return configureMethod(transfer, request);
    }

    // Chooses how the library sends the method. GET and HEAD without a body use its own modes;
    // POST uses its form of POST; anything else is sent by name, with a body when there is one or
    // the method calls for it. A DELETE without a body thus sends just its name, while a PUT
    // without one sends an empty body.
    static CURLcode configureMethod(Transfer& transfer, const URLRequest& request) {
        CURL* easy = transfer.easy;
        const auto method = request.httpMethod();
        const auto& body = request.httpBody();
        if (!body && method == "GET") return curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        if (!body && method == "HEAD") return curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);

        const bool sendsBody = body || method == "POST" || method == "PUT" || method == "PATCH";
        if (method == "POST") {
            // Plain POST, so that a 301, 302 or 303 redirect turns it into a GET the way browsers do.
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
        } else {
            if (auto result = curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str()); result != CURLE_OK)
                return result;
            // The method stays on every redirect, so its body stays too.
            if (sendsBody) curl_easy_setopt(easy, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
        }
        if (!sendsBody) return CURLE_OK;
        static const char nothing = 0;
        // The library does not copy these bytes; they stay in the task's settings, which the
        // transfer keeps alive. An empty body still needs a non-null pointer, as null would make
        // the library ask a read callback for data. The explicit size lets the body contain zero
        // bytes.
        const char* bytes = body && !body->empty() ? reinterpret_cast<const char*>(body->data()) : &nothing;
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->size() : 0));
        return curl_easy_setopt(easy, CURLOPT_POSTFIELDS, bytes);
    }

    // Turns a completed handle into the task's outcome. The lookup relies on every handle in the
    // multi handle having its entry in transfers_; both are added and removed together on this
    // thread.
    void finish(CURL* easy, CURLcode result) {
        char* privateData = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &privateData);
        auto found = transfers_.find(reinterpret_cast<Transfer*>(privateData)->task->taskIdentifier());
        auto transfer = std::move(found->second);
        transfers_.erase(found);
        curl_multi_remove_handle(multi_, easy);
        keepCookies(*transfer);
        // Checked before the result, because the refused piece also ends the transfer with a write
        // error, which would be reported as an unknown failure.
        if (transfer->bodyTooLarge) {
            const auto& settings = TransferEngine::settings(*transfer->task);
            TransferEngine::complete(
                *transfer->task, std::nullopt, std::nullopt,
                URLSessionError::bodyTooLarge(*settings.maximumBodySize, settings.request.url()->absoluteString()));
            return;
        }
        if (result != CURLE_OK) {
            fail(*transfer, result);
            return;
        }

        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        const char* effective = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
        const auto& request = TransferEngine::settings(*transfer->task).request;
        // The effective URL is the last one of the redirect chain. Its text belongs to the handle,
        // so it is parsed while the transfer exists; if it is missing or cannot be parsed, the
        // request's URL stands in.
        auto url = effective ? URL::parse(effective) : std::nullopt;
        HTTPURLResponse response{url ? std::move(url) : request.url(), static_cast<int>(status),
                                 transfer->headers.takeFields()};
        TransferEngine::complete(*transfer->task, std::move(transfer->body), std::move(response), nullptr);
    }

    static void fail(Transfer& transfer, CURLcode result) {
        // Only a machine without any network makes an unreachable host an offline error.
        const bool unreachable = result == CURLE_COULDNT_RESOLVE_HOST || result == CURLE_COULDNT_CONNECT;
        // The interfaces are read only for these two results; for any other the flag is true and
        // has no effect on the error code.
        const bool networkAvailable = !unreachable || hasActiveNetworkInterface();
        const auto& request = TransferEngine::settings(*transfer.task).request;
        auto error = URLSessionError::fromTransfer(result, transfer.errorText.data(), request.url()->absoluteString(),
                                                   networkAvailable);
        TransferEngine::complete(*transfer.task, std::nullopt, std::nullopt, std::move(error));
    }

    // Without a partition the cookies go away with the handle.
    static void keepCookies(Transfer& transfer) {
        const auto& settings = TransferEngine::settings(*transfer.task);
        if (!settings.cookiePartition) return;
        settings.cookies->update(*settings.cookiePartition, transfer.cookiesBefore, cookieLines(transfer.easy));
    }

    CURLM* multi_ = nullptr;
    CURLSH* share_ = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks_; // one a kind of shared data, for the library
    std::mutex mutex_;
    std::vector<Command> pending_; // guarded by mutex_
    // Running transfers by task identifier; the transfer thread's alone.
    std::unordered_map<std::uint64_t, std::unique_ptr<Transfer>> transfers_;
};

// The posted command shares ownership of the task, so it stays alive even if its caller lets go of
// it.
void TransferEngine::start(std::shared_ptr<URLSessionDataTask> task) {
    Worker::shared().post(Worker::Start{std::move(task)});
}

void TransferEngine::cancel(std::uint64_t taskIdentifier) {
    Worker::shared().post(Worker::Cancel{taskIdentifier});
}

} // namespace kolvane::networking_detail
