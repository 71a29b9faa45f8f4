// The driver of a fuzz target in ordinary builds: feeds every file of the corpus folders (or
// files) named on the command line once through the target's entry point, so each kept corpus is
// a unit test without the fuzzer. It takes libFuzzer's command line: options (-name=value) are
// ignored, so the test is registered with the same arguments in both builds. It fails when a
// folder is missing or empty, which would otherwise let a moved corpus pass silently.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

bool replayFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    // An empty file still goes through, with a pointer that must not be read.
    const int result =
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (result != 0) {
        std::fprintf(stderr, "%s: the target returned %d\n", path.c_str(), result);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    int files = 0;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.starts_with('-'))
            continue;
        const std::filesystem::path path(arg);
        std::error_code error;
        if (std::filesystem::is_regular_file(path, error)) {
            ok = replayFile(path) && ok;
            ++files;
            continue;
        }
        if (!std::filesystem::is_directory(path, error)) {
            std::fprintf(stderr, "no corpus at %s\n", arg.c_str());
            return 1;
        }
        int inFolder = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
            if (!entry.is_regular_file())
                continue;
            ok = replayFile(entry.path()) && ok;
            ++inFolder;
        }
        if (inFolder == 0) {
            std::fprintf(stderr, "the corpus %s is empty\n", arg.c_str());
            return 1;
        }
        files += inFolder;
    }
    if (files == 0) {
        std::fprintf(stderr, "usage: %s <corpus folder or file>...\n", argv[0]);
        return 1;
    }
    std::printf("replayed %d inputs%s\n", files, ok ? "" : ", some failed");
    return ok ? 0 : 1;
}
