/*
 * Turns repository ids and file paths into hub addresses, and reads the proxy settings from the
 * environment. The address functions start from baseURL(), which looks up the override set by
 * setBaseURL under a mutex, so a new base takes effect with the next address built. build() parses
 * the joined text and throws when it is not a valid URL; resolveDatasetBase returns its text
 * unparsed.
 */
#include "murmeltide/hub/ModelRegistry.hpp"

#include <cstdlib>
#include <mutex>

#include "murmeltide/common/AppLogger.hpp"

namespace murmeltide::ModelRegistry {
namespace {

std::mutex& overrideMutex() {
    static std::mutex m;
    return m;
}

// Read and written with overrideMutex() held; baseURL copies the string out before the lock is
// released.
std::optional<std::string>& baseOverride() {
    static std::optional<std::string> value;
    return value;
}

const AppLogger& logger() {
    static const AppLogger log("ModelRegistry");
    return log;
}

Url build(std::string text) {
    auto url = Url::parse(text);
    if (!url)
        throw ModelRegistryError::invalidURL(std::move(text));
    return *url;
}

std::optional<ProxyEndpoint> proxyEntry(const std::string& value, const std::string& scheme) {
    const auto url = Url::parse(value);
    // An entry without a host or a port counts as not configured; the other scheme's entry still
    // stands.
    if (!url || url->host.empty() || !url->port) {
        logger().warning("Invalid " + scheme + " proxy URL: " + value);
        return std::nullopt;
    }
    logger().info("Configured " + scheme + " proxy: " + url->host + ":" +
                  std::to_string(*url->port));
    return ProxyEndpoint{url->host, *url->port};
}

}  // namespace

std::string baseURL() {
    {
        std::lock_guard lock(overrideMutex());
        // A set override wins over both variables, and REGISTRY_URL over MODEL_REGISTRY_URL;
        // defaultBaseURL is the last resort.
        if (baseOverride())
            return *baseOverride();
    }
    if (const char* v = std::getenv("REGISTRY_URL"))
        return v;
    if (const char* v = std::getenv("MODEL_REGISTRY_URL"))
        return v;
    return std::string(defaultBaseURL);
}

void setBaseURL(std::string base) {
    std::lock_guard lock(overrideMutex());
    baseOverride() = std::move(base);
}

Url resolveModel(std::string_view repoId, std::string_view path) {
    return build(baseURL() + "/" + std::string(repoId) + "/resolve/main/" + std::string(path));
}

Url resolveDataset(std::string_view repoId, std::string_view path) {
    return build(baseURL() + "/datasets/" + std::string(repoId) + "/resolve/main/" +
                 std::string(path));
}

Url apiModels(std::string_view repoId, std::string_view path) {
    return build(baseURL() + "/api/models/" + std::string(repoId) + "/" + std::string(path));
}

Url apiDatasets(std::string_view repoId, std::string_view path) {
    return build(baseURL() + "/api/datasets/" + std::string(repoId) + "/" + std::string(path));
}

std::string resolveDatasetBase(std::string_view repoId) {
    return baseURL() + "/datasets/" + std::string(repoId) + "/resolve/main";
}

std::optional<ProxyConfiguration> proxyConfiguration() {
    ProxyConfiguration config;
    if (const char* v = std::getenv("https_proxy"))
        config.https = proxyEntry(v, "HTTPS");
    if (const char* v = std::getenv("http_proxy"))
        config.http = proxyEntry(v, "HTTP");
    if (!config.https && !config.http)
        return std::nullopt;
    return config;
}

}  // namespace murmeltide::ModelRegistry
