// The VAD's authors publish their model in a Python package on PyPI: the newest release's wheel
// is found through the index's JSON API, fetched over HTTPS, checked against the sha256 the
// index publishes for it, and only then opened as a zip archive for the data files the
// converter reads. Nothing of the package is run.

#include <openssl/evp.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "CheckpointInternal.hpp"
#include "HubInternal.hpp"
#include "murmeltide/common/FileAccess.hpp"
#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/hub/RetryPolicy.hpp"

namespace fs = std::filesystem;

namespace murmeltide::CheckpointConverter::internal {
namespace {

using ModelHub::internal::logger;

// ---- the archive --------------------------------------------------------------------------

struct Member {
    // Zero means the bytes are stored as they are and 8 means deflate; write() refuses any other
    // value.
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    // Both sizes come from the central directory, not from the entry's own header: this one says
    // how much to read, `size` limits what may come out.
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint64_t localHeader = 0;
};

// Reads a little-endian number whatever the host's byte order, starting from the last byte: for
// the bytes 34 12, v becomes 0x12 and then 0x1234. `bytes` may be at most 4, the width of the
// result.
std::uint32_t le(const unsigned char* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Reads a zip archive through one open stream. The constructor takes the size and then the whole
// directory, so a file that is no archive fails there and not at the first member. Each read moves
// the shared stream position, so one object must not serve two threads at once.
class Archive {
public:
    explicit Archive(const fs::path& path) : path_(path), in_(path, std::ios::binary) {
        if (!in_)
            throw FileError::readFailed(path, std::make_error_code(std::errc::io_error));
        in_.seekg(0, std::ios::end);
        size_ = static_cast<std::uint64_t>(in_.tellg());
        readDirectory();
    }

    // The name must match exactly; with duplicates the first directory entry wins. The pointer
    // stays valid as long as the archive, since members_ is filled during construction alone.
    const Member* find(const std::string& name) const {
        for (const auto& [n, m] : members_)
            if (n == name)
                return &m;
        return nullptr;
    }

    // The member's bytes, inflated, into `out`; checked for its size and CRC.
    void write(const std::string& name, const Member& m, WholeFileWriter& out) {
        unsigned char head[30];
        read(m.localHeader, head, sizeof head);
        if (le(head, 4) != 0x04034b50)
            fail("the entry of " + name + " is damaged");
        // The name and extra field are measured again in the entry's own header, as they may
        // differ from the directory's. With the header at 1000, a name of 20 bytes and an extra
        // field of 8, the data starts at 1000 + 30 + 20 + 8 = 1058.
        std::uint64_t at = m.localHeader + 30 + le(head + 26, 2) + le(head + 28, 2);
        if (at + m.compressedSize > size_)
            fail(name + " reaches past the end of the archive");
        uLong crc = crc32(0, nullptr, 0);
        std::uint64_t written = 0;
        std::vector<unsigned char> input(1 << 16), output(1 << 16);
        z_stream z{};
        const bool deflated = m.method == 8;
        if (m.method != 0 && !deflated)
            fail(name + " is packed in a way this reader does not know");
        // Negative window bits select raw deflate: zip members carry no zlib header or trailer.
        if (deflated && inflateInit2(&z, -MAX_WBITS) != Z_OK)
            fail("zlib could not start");
        // Frees the inflate state on each way out, fail() included. For a stored member the
        // pointer is null, and a unique_ptr does not call its deleter on null.
        const std::unique_ptr<z_stream, int (*)(z_stream*)> guard(deflated ? &z : nullptr,
                                                                  inflateEnd);
        std::uint64_t left = m.compressedSize;
        bool ended = !deflated && left == 0;
        // A deflated member goes on until its stream has ended, even with no input left; the next
        // round then has n == 0 and fails as cut short. An empty stored member skips the loop and
        // goes straight to the final check.
        while (left > 0 || (deflated && !ended)) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, input.size()));
            if (n == 0 && deflated)
                fail(name + " ends early");
            read(at, input.data(), n);
            at += n;
            left -= n;
            const auto emit = [&](const unsigned char* data, std::size_t count) {
                written += count;
                // Tested before the bytes are written, so a small member that inflates without
                // bound stops at its announced size instead of filling the disk.
                if (written > m.size)
                    fail(name + " holds more than the archive announces");
                crc = crc32(crc, data, static_cast<uInt>(count));
                out.write(std::string_view(reinterpret_cast<const char*>(data), count));
            };
            if (!deflated) {
                emit(input.data(), n);
                continue;
            }
            z.next_in = input.data();
            z.avail_in = static_cast<uInt>(n);
            // One block of input can inflate to several blocks of output. A full output buffer
            // means more may be waiting, so inflate is called again; if nothing was waiting it
            // answers Z_BUF_ERROR, which is therefore no failure here, and the unfilled buffer
            // ends the loop.
            do {
                z.next_out = output.data();
                z.avail_out = static_cast<uInt>(output.size());
                const int status = inflate(&z, Z_NO_FLUSH);
                if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
                    fail(name + " does not inflate");
                emit(output.data(), output.size() - z.avail_out);
                if (status == Z_STREAM_END)
                    ended = true;
            } while (z.avail_out == 0 && !ended);
        }
        // The bytes have already gone to `out` by now; extractMembers commits the file only after
        // this has passed.
        if (written != m.size || crc != m.crc)
            fail(name + " does not match its checksum");
    }

private:
    [[noreturn]] void fail(const std::string& reason) const {
        throw ConversionError::invalidPackage(path_.string(), reason);
    }

    void read(std::uint64_t at, unsigned char* into, std::size_t count) {
        if (at + count > size_)
            fail("it ends early");
        in_.seekg(static_cast<std::streamoff>(at));
        in_.read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(count));
        if (!in_)
            fail("it cannot be read");
    }

    void readDirectory() {
        // The end record is within the last 22 + 65,535 bytes (its comment).
        const std::uint64_t tail = std::min<std::uint64_t>(size_, 22 + 65535);
        std::vector<unsigned char> end(static_cast<std::size_t>(tail));
        read(size_ - tail, end.data(), end.size());
        std::optional<std::size_t> found;
        // Searches backwards, so the last match wins. The first place tried is size - 22, the last
        // where a whole record fits: for a file of exactly 22 bytes i starts at 1 and the body
        // sees 0. A shorter file starts at 0, and the loop never runs.
        for (std::size_t i = end.size() >= 22 ? end.size() - 22 + 1 : 0; i-- > 0;) {
            if (le(&end[i], 4) == 0x06054b50) {
                found = i;
                break;
            }
        }
        if (!found)
            fail("it is not a zip archive");
        const unsigned char* e = &end[*found];
        const std::uint32_t count = le(e + 10, 2);
        const std::uint64_t directorySize = le(e + 12, 4);
        const std::uint64_t directoryAt = le(e + 16, 4);
        if (directoryAt + directorySize > size_)
            fail("its directory lies outside it");
        std::vector<unsigned char> d(static_cast<std::size_t>(directorySize));
        read(directoryAt, d.data(), d.size());
        std::size_t p = 0;
        for (std::uint32_t k = 0; k < count; ++k) {
            if (p + 46 > d.size() || le(&d[p], 4) != 0x02014b50)
                fail("its directory is damaged");
            Member m;
            m.method = static_cast<std::uint16_t>(le(&d[p + 10], 2));
            m.crc = le(&d[p + 16], 4);
            m.compressedSize = le(&d[p + 20], 4);
            m.size = le(&d[p + 24], 4);
            const std::size_t nameLength = le(&d[p + 28], 2);
            // The extra field and the comment are not kept, but their lengths are needed to reach
            // the next entry: a name of 10 bytes, an extra field of 4 and no comment move p on by
            // 46 + 10 + 4 = 60.
            const std::size_t extra = le(&d[p + 30], 2) + le(&d[p + 32], 2);
            m.localHeader = le(&d[p + 42], 4);
            if (p + 46 + nameLength + extra > d.size())
                fail("its directory is damaged");
            members_.emplace_back(
                std::string(reinterpret_cast<const char*>(&d[p + 46]), nameLength), m);
            p += 46 + nameLength + extra;
        }
    }

    fs::path path_;
    std::ifstream in_;
    std::uint64_t size_ = 0;
    std::vector<std::pair<std::string, Member>> members_;
};

// ---- the index ----------------------------------------------------------------------------

// A reference in the index's answer against the address of the answer (RFC 3986, 5.2): the
// public index gives absolute addresses, a mirror often relative ones.
std::string resolveReference(const Url& base, const std::string& reference) {
    if (const auto parsed = Url::parse(reference); parsed && !parsed->scheme.empty())
        return reference;
    std::string origin = base.scheme + "://" + base.host;
    if (base.port)
        origin += ":" + std::to_string(*base.port);
    if (reference.starts_with("//"))
        return base.scheme + ":" + reference;
    // A relative reference replaces what follows the last slash of the base path. For the base
    // path /pypi/pkg/json and the reference ../../files/a.whl this gives
    // /pypi/pkg/../../files/a.whl, which the loop below reduces to /files/a.whl.
    std::string path = reference.starts_with("/")
                           ? reference
                           : base.path.substr(0, base.path.rfind('/') + 1) + reference;
    std::string query;
    if (const auto q = path.find_first_of("?#"); q != std::string::npos) {
        query = path.substr(q);
        path.resize(q);
    }
    std::vector<std::string> kept;
    std::size_t from = 1;
    while (from <= path.size()) {
        const std::size_t slash = std::min(path.find('/', from), path.size());
        const std::string segment = path.substr(from, slash - from);
        if (segment == "..") {
            // At the root there is nothing left to remove, so a surplus ".." is dropped and the
            // path cannot climb above the origin.
            if (!kept.empty())
                kept.pop_back();
        } else if (segment != ".") {
            kept.push_back(segment);
        }
        from = slash + 1;
    }
    std::string out;
    for (const auto& s : kept)
        out += "/" + s;
    if (path.ends_with("/") || path.ends_with("/.") || path.ends_with("/.."))
        out += "/";
    return origin + (out.empty() ? "/" : out) + query;
}

struct Wheel {
    std::string version, filename, url, sha256;
    std::int64_t size = -1;
};

// Picks the first listed file that is a pure Python wheel for any platform and carries a sha256;
// the files behind it are not looked at. An index without such a file ends in invalidPackage.
Wheel newestWheel(const std::string& package, std::stop_token stop) {
    const std::string address = packageIndexURL() + "/pypi/" + package + "/json";
    const auto base = Url::parse(address);
    if (!base)
        throw ConversionError::invalidPackage(address, "the package index's address is not valid");
    // The index is not the hub: no hub token goes with its requests.
    HttpRequest request;
    request.url = address;
    request.setHeader("Accept", "application/json");
    const std::string body = RetryPolicy::withRetries(
        "the package index's entry of " + package, 4, 1.0, logger(),
        [&](int) { return ModelHub::fetchAttempt(package, request, ModelHub::session(), stop); },
        stop);
    // Parsing without exceptions turns a broken body into a discarded value, which is no object
    // and so ends in the same error as JSON of the wrong shape.
    const auto answer = nlohmann::json::parse(body, nullptr, false);
    if (!answer.is_object() || !answer.contains("info") || !answer.contains("urls") ||
        !answer["urls"].is_array())
        throw ConversionError::invalidPackage(address, "the index's answer is not its JSON API");
    Wheel wheel;
    wheel.version = answer["info"].value("version", "");
    for (const auto& file : answer["urls"]) {
        if (!file.is_object() || file.value("packagetype", "") != "bdist_wheel")
            continue;
        const std::string name = file.value("filename", "");
        const auto digests = file.find("digests");
        if (!name.ends_with("-py3-none-any.whl") || digests == file.end() ||
            !digests->is_object() || !digests->contains("sha256") ||
            !(*digests)["sha256"].is_string())
            continue;
        wheel.filename = name;
        wheel.url = resolveReference(*base, file.value("url", ""));
        // Lower case, because sha256OfFile writes lower-case digits and the two are compared as
        // text.
        wheel.sha256 = ModelHub::internal::toLower((*digests)["sha256"].get<std::string>());
        if (file.contains("size") && file["size"].is_number_integer())
            wheel.size = file["size"].get<std::int64_t>();
        break;
    }
    // The file name becomes a file in the cache: one plain name, nothing else.
    if (wheel.filename.empty() || wheel.filename.find('/') != std::string::npos ||
        wheel.filename.starts_with(".") || wheel.sha256.size() != 64)
        throw ConversionError::invalidPackage(
            address, "the newest release of " + package + " has no universal wheel with a sha256");
    return wheel;
}

}  // namespace

std::string sha256OfFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw FileError::readFailed(file,
                                    std::make_error_code(std::errc::no_such_file_or_directory));
    const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(),
                                                                     EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read usually falls short and sets the stream's fail state, yet its bytes count:
        // gcount gives 65,536 and then 4,464 for a file of 70,000 bytes, and the loop ends only
        // after they are hashed.
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest.data(), &length);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Unpacks the named members below `folder`, keeping their relative paths. The files are committed
// one by one, so a failure at a later name leaves the earlier ones in place.
void extractMembers(const fs::path& archivePath, const std::vector<std::string>& members,
                    const fs::path& folder) {
    Archive archive(archivePath);
    for (const std::string& name : members) {
        const auto relative = ModelHub::safeRelativePath(name);
        const Member* member = archive.find(name);
        if (!relative || !member)
            throw ConversionError::invalidPackage(archivePath.string(), "it holds no " + name);
        const fs::path to = folder / *relative;
        createFolders(to.parent_path());
        WholeFileWriter out(to);
        archive.write(name, *member, out);
        out.commit();
    }
}

// Returns the path of a wheel whose sha256 matches the index's. The index is asked even when a
// wheel is already in the folder, since its answer supplies both the file name and the checksum.
fs::path fetchWheel(const std::string& package, const fs::path& folder, const Progress& progress,
                    std::stop_token stop) {
    if (ModelHub::offlineMode())
        throw DownloadError::networkDisabled("fetch(" + package + ")");
    if (progress)
        progress({ConversionProgress::Stage::downloading, 0, "asking PyPI for " + package});
    const Wheel wheel = newestWheel(package, stop);
    createFolders(folder);
    const fs::path destination = folder / wheel.filename;
    std::error_code ec;
    // symlink_status does not follow a link, so a link of that name is no hit. The type is tested
    // first, and only a regular file is hashed.
    if (fs::is_regular_file(fs::symlink_status(destination, ec)) &&
        sha256OfFile(destination) == wheel.sha256)
        return destination;
    logger().info("Fetching " + wheel.filename + " (" + package + " " + wheel.version + ") from " +
                  wheel.url);
    const fs::path partial = destination.string() + ".partial";
    RetryPolicy::withRetries(
        wheel.filename, 4, 1.0, logger(),
        [&](int) {
            HttpRequest request;
            request.url = wheel.url;
            const HttpResponse response = ModelHub::streamDownload(
                request, partial, 0, std::nullopt,
                [&](std::int64_t written, std::int64_t total) {
                    // When the response gives no total, the index's size stands in: 500,000 of
                    // 2,000,000 bytes reports 0.25. With neither, no progress is reported.
                    if (total <= 0)
                        total = wheel.size;
                    if (progress && total > 0)
                        progress({ConversionProgress::Stage::downloading,
                                  std::min(1.0, double(written) / double(total)), wheel.filename});
                },
                {}, stop);
            if (response.statusCode < 200 || response.statusCode > 299)
                throw DownloadError::downloadFailed(
                    wheel.filename,
                    std::make_shared<DomainError>(httpStatusError(response.statusCode)));
            return 0;
        },
        stop);
    // The check comes before the rename, so a download that does not match is not moved to the
    // final name; its partial file is removed as well.
    if (sha256OfFile(partial) != wheel.sha256) {
        fs::remove(partial, ec);
        throw ConversionError::checksumMismatch(wheel.filename);
    }
    fs::rename(partial, destination, ec);
    if (ec)
        throw FileError::writeFailed(destination, ec);
    return destination;
}

}  // namespace murmeltide::CheckpointConverter::internal
