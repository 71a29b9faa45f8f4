#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tessarine {

// Reads single members of a ZIP archive held in memory (the container of Office documents).
// Only what such documents use: stored and deflated members, no encryption, no ZIP64. Nothing
// in the archive is trusted: sizes and offsets are checked against the buffer, a member's
// output is cut off at `maxMemberBytes` however small its header claims it is, and its CRC is
// checked.
class ZipArchive {
public:
    enum class Failure { NotAnArchive, Unsupported, Corrupt, TooLarge };

    explicit ZipArchive(QByteArray bytes) : bytes_(std::move(bytes)) {}

    // The member's bytes, or the reason it cannot be read; a missing member is nullopt with
    // `failure()` unset.
    std::optional<QByteArray> read(const QString& name, qint64 maxMemberBytes);
    std::optional<Failure> failure() const { return failure_; }

private:
    std::optional<QByteArray> fail(Failure failure) {
        failure_ = failure;
        return std::nullopt;
    }

    QByteArray bytes_;
    std::optional<Failure> failure_;
};

}  // namespace tessarine
