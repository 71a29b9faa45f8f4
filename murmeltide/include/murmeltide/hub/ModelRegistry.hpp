#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "murmeltide/common/MurmeltideError.hpp"
#include "murmeltide/hub/HubSession.hpp"
#include "murmeltide/hub/Url.hpp"

namespace murmeltide {

class ModelRegistryError : public MurmeltideError {
public:
    enum class Kind { invalidURL };

    static ModelRegistryError invalidURL(std::string value) {
        return ModelRegistryError(Kind::invalidURL, std::move(value));
    }
    Kind kind() const noexcept { return kind_; }
    // The string that did not parse as a URL.
    const std::string& value() const noexcept { return value_; }

private:
    ModelRegistryError(Kind kind, std::string value)
        : MurmeltideError("Invalid URL construction: " + value),
          kind_(kind),
          value_(std::move(value)) {}
    Kind kind_;
    std::string value_;
};

// Where the model hub is and how its addresses are formed.
namespace ModelRegistry {

// The public hub's origin, used when neither the host nor the environment names another.
inline constexpr std::string_view defaultBaseURL = "https://huggingface.co";

// The override written by the host, else "REGISTRY_URL", else "MODEL_REGISTRY_URL", else the
// default; read afresh every time, values taken exactly as found.
std::string baseURL();
void setBaseURL(std::string base);

// base + "/" + repoId + "/resolve/main/" + path
Url resolveModel(std::string_view repoId, std::string_view path);
// base + "/datasets/" + repoId + "/resolve/main/" + path
Url resolveDataset(std::string_view repoId, std::string_view path);
// base + "/api/models/" + repoId + "/" + path
Url apiModels(std::string_view repoId, std::string_view path);
// base + "/api/datasets/" + repoId + "/" + path
Url apiDatasets(std::string_view repoId, std::string_view path);
// base + "/datasets/" + repoId + "/resolve/main"
std::string resolveDatasetBase(std::string_view repoId);

// The proxies named by "https_proxy" and "http_proxy", or none when neither is usable.
std::optional<ProxyConfiguration> proxyConfiguration();

}  // namespace ModelRegistry
}  // namespace murmeltide
