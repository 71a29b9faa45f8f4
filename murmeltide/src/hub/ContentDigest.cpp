/*
 * Computes SHA-256 sums with OpenSSL and gives them as hex text. Bytes handed in and bytes read
 * from a file go into one running sum, so a caller can hash the start of a file from disk and then
 * add what follows as it arrives. hex() closes the sum and starts a new one.
 */
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <vector>

#include "HubInternal.hpp"
#include "murmeltide/common/FileAccess.hpp"
#include "murmeltide/hub/DownloadTypes.hpp"

namespace fs = std::filesystem;

namespace murmeltide::ModelHub::internal {

struct Sha256::Context {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr);
}

// Defaulted here because unique_ptr needs the complete Context to delete it.
Sha256::~Sha256() = default;

void Sha256::add(std::string_view bytes) {
    EVP_DigestUpdate(context_->md, bytes.data(), bytes.size());
}

// A negative count hashes to the end of the file, any other exactly that many bytes from its
// start.
void Sha256::addFile(const fs::path& file, std::int64_t count, std::stop_token stop) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw FileError::readFailed(file, std::error_code(errno, std::generic_category()));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    std::vector<char> buffer(1 << 20);
    std::int64_t left = count;
    while (count < 0 || left > 0) {
        // Checked before each read, so a stop waits for one block of at most 1 MiB; what was added
        // before it stays in the sum.
        if (stop.stop_requested())
            throw CancellationError();
        const std::size_t want = count < 0 ? buffer.size()
                                           : static_cast<std::size_t>(std::min<std::int64_t>(
                                                 left, static_cast<std::int64_t>(buffer.size())));
        const ssize_t n = ::read(fd, buffer.data(), want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw FileError::readFailed(file, std::error_code(errno, std::generic_category()));
        if (n == 0) {
            if (count < 0)
                break;
            // The file ended before count bytes: a sum over fewer would pass for that of the whole
            // prefix.
            throw FileError::readFailed(file, std::make_error_code(std::errc::io_error));
        }
        add(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        left -= n;
    }
}

std::string Sha256::hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->md, digest.data(), &length);
    // A finished context takes no more bytes until it is started again.
    EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: 0xA7 becomes "a7". The letters are lower case, and checkDigest compares
        // the text exactly.
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

std::string sha256Of(const fs::path& file, std::stop_token stop) {
    Sha256 digest;
    digest.addFile(file, -1, std::move(stop));
    return digest.hex();
}

}  // namespace murmeltide::ModelHub::internal
