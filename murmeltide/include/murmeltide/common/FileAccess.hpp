#pragma once

// Files the library reads and writes on its own behalf (vocabularies, lexicons, assets, voices,
// synthesized audio), and the one error for what goes wrong with them.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "murmeltide/common/MurmeltideError.hpp"

namespace murmeltide {

// Such a file could not be read or written (missing, a folder, no permission, a full disk), or
// what it holds cannot be read (JSON that does not parse or lacks what it must have, text that is
// not UTF-8). A family with a case of its own for one of its files (a
// voice pack that is missing, a vocabulary it cannot parse) throws that instead.
class FileError : public MurmeltideError {
public:
    enum class Kind { readFailed, writeFailed, invalidContent };

    static FileError readFailed(const std::filesystem::path& file, std::error_code reason);
    static FileError writeFailed(const std::filesystem::path& file, std::error_code reason);
    // `source` names the document (a file, or text a caller passed), `reason` is the parser's.
    static FileError invalidContent(const std::string& source, const std::string& reason);

    Kind kind() const noexcept { return kind_; }
    // The file, or for invalidContent the source as given.
    const std::filesystem::path& path() const noexcept { return path_; }
    // The system's reason for readFailed and writeFailed.
    std::error_code code() const noexcept { return code_; }
    // What is wrong, without the file: the system's text or the parser's.
    const std::string& reason() const noexcept { return reason_; }

private:
    FileError(Kind kind, std::filesystem::path path, std::error_code code, std::string reason,
              const std::string& description);
    Kind kind_;
    std::filesystem::path path_;
    std::error_code code_;
    std::string reason_;
};

// The folder and those above it, made where missing. Throws FileError (writeFailed): a file in
// the way, a read-only place.
void createFolders(const std::filesystem::path& folder);

// The whole file as bytes. Throws FileError (readFailed).
std::string readWholeFile(const std::filesystem::path& file);

// The whole of a file from outside (a user's vocabulary), read only when it is a regular file of
// at most `maxBytes`: a FIFO, a device or a folder is refused at once, without waiting on it, and
// a file longer than that is refused without more than `maxBytes` of it read. Throws FileError
// (readFailed when it cannot be opened, invalidContent with one sentence otherwise).
std::string readBoundedFile(const std::filesystem::path& file, std::size_t maxBytes);

// Writes the bytes to a new file beside `file`, flushes it to the disk and renames it over
// `file`: the file is replaced whole or left as it was, and a failed write leaves no temporary
// behind. Throws FileError (writeFailed): a folder of that name, a missing or read-only folder,
// a full disk.
void writeWholeFile(const std::filesystem::path& file, std::string_view bytes);

// writeWholeFile for bytes that come in pieces (a member inflated out of an archive): the pieces
// go to a new file of a name of its own beside `file`, made by this writer (so a link or anyone's
// file already there is never written through), and commit() flushes it to the disk and renames
// it over `file`. Destroyed without commit(), it removes what it wrote. Throws FileError
// (writeFailed) as writeWholeFile does.
class WholeFileWriter {
public:
    explicit WholeFileWriter(const std::filesystem::path& file);
    ~WholeFileWriter();
    WholeFileWriter(const WholeFileWriter&) = delete;
    WholeFileWriter& operator=(const WholeFileWriter&) = delete;

    void write(std::string_view bytes);
    void commit();

private:
    std::filesystem::path file_, temporary_;
    int fd_ = -1;
    bool placed_ = false;
};

// Whether writeWholeFile could start on `file`, found out by making (and removing) the new file
// beside it that it would write: the folder's permissions, a read-only file system and a folder
// of that name all show, for every user. Throws FileError (writeFailed) as writeWholeFile would.
void checkWholeFileWritable(const std::filesystem::path& file);

}  // namespace murmeltide
