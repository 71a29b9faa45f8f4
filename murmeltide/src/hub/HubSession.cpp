/*
 * Runs HTTP GET requests through libcurl and turns its failures into UrlError. Each stream call
 * owns a fresh easy handle and a Transfer on its stack, which the C callbacks reach through their
 * user pointer. Header lines are collected as they arrive, but the caller sees a head only once,
 * right before the first body chunk or after a transfer without a body. What the caller's handlers
 * throw or refuse is parked in the Transfer, and stream raises it after libcurl has returned. The
 * buffered variant, data, is stream with a chunk handler that appends.
 */
#include "murmeltide/hub/HubSession.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <memory>
#include <mutex>

#include "HubInternal.hpp"
#include "murmeltide/hub/DownloadTypes.hpp"
#include "murmeltide/hub/Url.hpp"

namespace murmeltide {
namespace {

// The sizes are compared first because std::equal reads as many characters from b as a has. The
// casts matter too: std::tolower is undefined for negative char values.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The state one request shares with libcurl's callbacks.
struct Transfer {
    CURL* handle = nullptr;
    // Both pointers refer to the parameters of the stream call that holds this Transfer, so they
    // stay valid throughout the transfer.
    const std::function<bool(const HttpResponse&)>* onResponse = nullptr;
    const std::function<bool(std::string_view)>* onChunk = nullptr;
    std::stop_token stop;
    HttpResponse response;
    bool delivered = false;
    bool cancelledByCallback = false;
    // An exception must not unwind through libcurl's C frames, so the callbacks store it here and
    // stream rethrows it.
    std::exception_ptr callbackError;

    // Hands the final head to the caller once; false means the transfer must stop.
    bool deliverHead() {
        if (delivered)
            return true;
        // Set before the handler runs, so a handler that refuses or throws is not called a second
        // time.
        delivered = true;
        long code = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
        // A code of 0 means libcurl has none to report; the status read from the status line then
        // stays.
        if (code != 0)
            response.statusCode = static_cast<int>(code);
        char* effective = nullptr;
        if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
            effective != nullptr) {
            // After redirects this is the last address requested. The string belongs to the
            // handle, hence the copy.
            response.url = effective;
        }
        if (onResponse == nullptr || !*onResponse)
            return true;
        try {
            if (!(*onResponse)(response)) {
                cancelledByCallback = true;
                return false;
            }
        } catch (...) {
            callbackError = std::current_exception();
            return false;
        }
        return true;
    }
};

// Gets one header line at a time, not null-terminated and with its line break. Returning anything
// but the full length would make libcurl abort the transfer.
size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t length = size * count;
    std::string_view line(data, length);
    if (line.substr(0, 5) == "HTTP/") {
        // Each response of a redirect chain (and each interim 1xx) starts afresh.
        t->response.headers.clear();
        t->response.statusCode = 0;
        const std::size_t space = line.find(' ');
        if (space != std::string_view::npos) {
            int status = 0;
            // "HTTP/2 200" starts behind the space and builds 2, 20, 200; the line break or a
            // reason phrase ends the loop.
            for (std::size_t i = space + 1;
                 i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i) {
                status = status * 10 + (line[i] - '0');
            }
            t->response.statusCode = status;
        }
        return length;
    }
    // Splits at the first colon only, so "ETag: a:b" yields "ETag" and "a:b". The blank line that
    // ends a head has no colon and adds nothing.
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
        t->response.headers.push_back(
            {std::string(ModelHub::internal::trimWhitespace(line.substr(0, colon))),
             std::string(ModelHub::internal::trimWhitespace(line.substr(colon + 1)))});
    }
    return length;
}

// Returning 0 for a non-empty chunk makes libcurl fail with a write error; the flag or the stored
// exception tells stream the true cause.
size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t length = size * count;
    if (!t->deliverHead())
        return 0;
    if (t->onChunk == nullptr || !*t->onChunk)
        return length;
    try {
        if (!(*t->onChunk)(std::string_view(data, length))) {
            t->cancelledByCallback = true;
            return 0;
        }
    } catch (...) {
        t->callbackError = std::current_exception();
        return 0;
    }
    return length;
}

// A non-zero result ends the transfer with CURLE_ABORTED_BY_CALLBACK. When perform falls back to
// curl_easy_perform, this is what notices a stop request.
int onTransferInfo(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    return t->stop.stop_requested() ? 1 : 0;
}

// Prefers the text libcurl wrote to the error buffer and falls back to its general wording for the
// code when that buffer is empty.
UrlError transportError(CURLcode code, const char* detail) {
    const std::string text =
        std::string(" (") + (detail && *detail ? detail : curl_easy_strerror(code)) + ")";
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return UrlError(UrlErrorCode::timedOut, "The request timed out." + text);
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return UrlError(UrlErrorCode::cannotFindHost,
                            "A server with the specified hostname could not be found." + text);
        case CURLE_COULDNT_CONNECT:
            return UrlError(UrlErrorCode::cannotConnectToHost,
                            "Could not connect to the server." + text);
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return UrlError(UrlErrorCode::networkConnectionLost,
                            "The network connection was lost." + text);
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
            return UrlError(UrlErrorCode::secureConnectionFailed,
                            "A TLS error caused the secure connection to fail." + text);
        // Reached by both ways of stopping, onTransferInfo and the check in perform, so callers
        // see one cancellation code.
        case CURLE_ABORTED_BY_CALLBACK:
            return UrlError(UrlErrorCode::cancelled, "cancelled");
        case CURLE_URL_MALFORMAT:
            return UrlError(UrlErrorCode::badURL, "bad URL" + text);
        case CURLE_UNSUPPORTED_PROTOCOL:
            return UrlError(UrlErrorCode::unsupportedURL, "unsupported URL" + text);
        case CURLE_TOO_MANY_REDIRECTS:
            return UrlError(UrlErrorCode::httpTooManyRedirects, "too many HTTP redirects" + text);
        case CURLE_WEIRD_SERVER_REPLY:
            return UrlError(UrlErrorCode::badServerResponse, "bad server response" + text);
        default:
            return UrlError(UrlErrorCode::unknown, "The request failed." + text);
    }
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// curl_easy_perform, except that a stop request ends the transfer the moment it is made: the
// wait for the server's next bytes is woken, where libcurl's progress call would come up to a
// second later. The wait is libcurl's own, for its sockets and its timers; nothing is polled.
CURLcode perform(CURL* handle, const std::stop_token& stop) {
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), handle) != CURLM_OK)
        return curl_easy_perform(handle);
    CURLcode result = CURLE_OK;
    {
        // The inner block destroys this callback before the multi handle is cleaned up. Its
        // destructor waits for a wakeup running on another thread, which therefore never touches a
        // freed handle.
        const std::stop_callback wake(stop, [m = multi.get()] { curl_multi_wakeup(m); });
        for (;;) {
            int running = 0;
            if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
            // Only one handle was added, so none running means this transfer is over; its result
            // comes from the message queue. As this is tested before the stop request, a transfer
            // that finished in the same pass keeps its result.
            if (running == 0) {
                int left = 0;
                while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
                    if (message->msg == CURLMSG_DONE && message->easy_handle == handle)
                        result = message->data.result;
                }
                break;
            }
            if (stop.stop_requested()) {
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            // The minute is only an upper bound. A wakeup sent between the check above and this
            // call is not lost: it makes the poll return at once.
            if (curl_multi_poll(multi.get(), nullptr, 0, 60'000, nullptr) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
        }
    }
    curl_multi_remove_handle(multi.get(), handle);
    return result;
}

}  // namespace

// Replaces the value of the first match and keeps its place and spelling: setting "accept" over
// "Accept" leaves the name "Accept".
void HttpRequest::setHeader(std::string name, std::string value) {
    for (auto& field : headers) {
        if (equalsIgnoringCase(field.name, name)) {
            field.value = std::move(value);
            return;
        }
    }
    headers.push_back({std::move(name), std::move(value)});
}

std::optional<std::string> HttpRequest::header(std::string_view name) const {
    for (const auto& field : headers) {
        if (equalsIgnoringCase(field.name, name))
            return field.value;
    }
    return std::nullopt;
}

// Returns the first match when a field is repeated. An absent field gives nullopt, a present but
// empty one an empty string.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& field : headers) {
        if (equalsIgnoringCase(field.name, name))
            return field.value;
    }
    return std::nullopt;
}

// Gives -1 when the length is absent, empty, not purely digits ("12a") or too large, so 0 always
// means a declared empty body.
std::int64_t HttpResponse::expectedContentLength() const {
    const auto value = header("Content-Length");
    if (!value || value->empty())
        return -1;
    std::int64_t n = 0;
    for (char c : *value) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return -1;
        // Leaves room for any next digit: at the limit, n * 10 + 9 still fits. The last few values
        // below INT64_MAX are refused as well.
        if (n > (INT64_MAX - 9) / 10)
            return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

HubSession::HubSession(SessionConfiguration configuration)
    : configuration_(std::move(configuration)) {
    // Has to precede the first curl_easy_init, which would otherwise do the global setup itself,
    // without this once-guard against other threads.
    initialiseCurlOnce();
}

// Holds the whole body in memory. An HTTP error status is not thrown but returned in the response;
// if stream throws, the partial body is dropped.
HubSession::DataResult HubSession::data(const HttpRequest& request, std::stop_token stop) const {
    DataResult result;
    result.response = stream(
        request, [](const HttpResponse&) { return true; },
        [&result](std::string_view chunk) {
            result.body.append(chunk);
            return true;
        },
        std::move(stop));
    return result;
}

// Blocks until the transfer ends and runs both handlers on the calling thread. Only transport
// failures, cancellation and the handlers' own exceptions are thrown; a 404 is returned like a
// 200.
HttpResponse HubSession::stream(const HttpRequest& request,
                                const std::function<bool(const HttpResponse&)>& onResponse,
                                const std::function<bool(std::string_view)>& onChunk,
                                std::stop_token stop) const {
    if (stop.stop_requested())
        throw UrlError(UrlErrorCode::cancelled, "cancelled");
    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle)
        throw UrlError(UrlErrorCode::unknown, "The request could not be started.");
    CURL* c = handle.get();

    Transfer transfer;
    transfer.handle = c;
    transfer.onResponse = &onResponse;
    transfer.onChunk = &onChunk;
    transfer.stop = std::move(stop);

    const auto target = Url::parse(request.url);
    // Schemes are case-insensitive; "HTTPS" must keep the same redirect and proxy rules.
    const std::string scheme = target ? ModelHub::internal::toLower(target->scheme) : std::string();
    std::unique_ptr<curl_slist, ListDeleter> headerList;
    bool hasAuthorization = false;
    for (const auto& field : request.headers) {
        if (equalsIgnoringCase(field.name, "Authorization"))
            hasAuthorization = true;
        const std::string line = field.name + ": " + field.value;
        // The append returns the list's head, usually the same pointer. Without the release, reset
        // would free the very list it is about to keep.
        headerList.reset(curl_slist_append(headerList.release(), line.c_str()));
    }

    char errorText[CURL_ERROR_SIZE] = {0};
    // At least 1, because libcurl reads 0 as its default connect timeout and as no low-speed check
    // at all.
    const long timeoutSeconds = std::max(1L, static_cast<long>(request.timeout));
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // A credential sent over https never follows a redirect down to plain http.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR,
                     hasAuthorization && scheme == "https" ? "https" : "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 20L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, timeoutSeconds);
    // Together with the next option this limits stalls, not total time: a transfer fails after
    // timeoutSeconds below one byte per second, while a long steady download may go on.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, timeoutSeconds);
    if (headerList)
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headerList.get());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeaderLine);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    // Model files run to hundreds of megabytes: reads of 512 KiB instead of libcurl's 16 KiB
    // cut the calls into the body handler, and the writes it makes, by as much.
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    // libcurl leaves progress calls off by default; without this, onTransferInfo would not run.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onTransferInfo);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);

    std::string proxy;
    if (configuration_.proxies) {
        // Chosen by the scheme of the first URL and kept across redirects. A URL that did not
        // parse has an empty scheme and takes the http entry.
        const auto& entry =
            scheme == "https" ? configuration_.proxies->https : configuration_.proxies->http;
        if (entry) {
            proxy = "http://" + entry->host + ":" + std::to_string(entry->port);
            curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
        }
    }

    const CURLcode result = perform(c, transfer.stop);
    // Comes before the result check, since a handler's exception also shows up as a write error
    // and would be reported as that instead.
    if (transfer.callbackError)
        std::rethrow_exception(transfer.callbackError);
    if (result != CURLE_OK) {
        if (transfer.cancelledByCallback)
            throw UrlError(UrlErrorCode::cancelled, "cancelled");
        throw transportError(result, errorText);
    }
    // Without a body onBody never ran, so the head is handed over here; otherwise this returns
    // true at once.
    if (!transfer.deliverHead()) {
        if (transfer.callbackError)
            std::rethrow_exception(transfer.callbackError);
        throw UrlError(UrlErrorCode::cancelled, "cancelled");
    }
    return transfer.response;
}

}  // namespace murmeltide
