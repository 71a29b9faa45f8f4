// Feeds hostile listing pages to the tree walk: the first line is the page's "Link" header, the
// rest its body. Sub-folders answer with an empty page so one input stays one walk.
#include <cstddef>
#include <cstdint>
#include <string>

#include "murmeltide/hub/ModelHub.hpp"

using namespace murmeltide;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string link = input.substr(0, newline);
    const std::string body =
        newline == std::string::npos ? std::string() : input.substr(newline + 1);

    HttpResponse response;
    response.statusCode = 200;
    response.headers.push_back({"Link", link});
    response.headers.push_back({"Retry-After", link});
    (void)ModelHub::nextPageURL(response);
    (void)ModelHub::retryAfterDelay(response);
    (void)Url::parse(link);
    (void)ModelHub::safeRelativePath(link);
    (void)ModelHub::looksLikeHTML(body);

    bool first = true;
    try {
        (void)ModelHub::listTree(
            "Kestrelhaven/fuzz", "", [](const std::string&, bool) { return true; },
            [&](const Url&) {
                HttpResponse page = response;
                const std::string pageBody = first ? body : std::string("[]");
                first = false;
                return std::pair<std::string, HttpResponse>(pageBody, page);
            });
    } catch (const std::exception&) {
        // Every refusal is an exception of the hub or of the JSON reader; crashes are the finds.
    }
    return 0;
}
