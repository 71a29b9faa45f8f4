#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace murmeltide {

struct HttpHeaderField {
    std::string name;
    std::string value;
};

struct HttpRequest {
    std::string url;
    std::vector<HttpHeaderField> headers;
    // Seconds without progress (and for connecting) before the request times out.
    double timeout = 1800.0;

    // Replaces a field of the same name (compared without case).
    void setHeader(std::string name, std::string value);
    std::optional<std::string> header(std::string_view name) const;
};

struct HttpResponse {
    int statusCode = 0;
    // The URL that answered, after redirects.
    std::string url;
    std::vector<HttpHeaderField> headers;

    // The first field of that name, compared without case.
    std::optional<std::string> header(std::string_view name) const;
    // Content-Length, or -1 when the server did not tell it.
    std::int64_t expectedContentLength() const;
};

struct ProxyEndpoint {
    std::string host;
    int port = 0;
    bool operator==(const ProxyEndpoint&) const = default;
};

// Explicit proxies per scheme of the target URL; an absent entry keeps the client's default.
struct ProxyConfiguration {
    std::optional<ProxyEndpoint> https;
    std::optional<ProxyEndpoint> http;
    bool operator==(const ProxyConfiguration&) const = default;
};

struct SessionConfiguration {
    std::optional<ProxyConfiguration> proxies;
};

// The hub's HTTP client: GET requests over http and https only, redirects followed.
// Transport failures throw UrlError; a stop request cancels a running request with the
// cancelled code. Safe to use from several threads at once.
class HubSession {
public:
    explicit HubSession(SessionConfiguration configuration = {});

    const SessionConfiguration& configuration() const noexcept { return configuration_; }

    struct DataResult {
        std::string body;
        HttpResponse response;
    };

    // One request whose whole body is returned in memory, whatever the status.
    DataResult data(const HttpRequest& request, std::stop_token stop = {}) const;

    // One request whose body is handed over chunk by chunk. onResponse sees the final response
    // head once, before any chunk (also when the body is empty); returning false from either
    // callback cancels the request with the cancelled code. An exception thrown by a callback
    // ends the request and is rethrown as it is. Returns the response once the body has ended.
    HttpResponse stream(const HttpRequest& request,
                        const std::function<bool(const HttpResponse&)>& onResponse,
                        const std::function<bool(std::string_view)>& onChunk,
                        std::stop_token stop = {}) const;

private:
    SessionConfiguration configuration_;
};

}  // namespace murmeltide
