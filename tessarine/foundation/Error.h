#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace tessarine {

// Base of every failure the application throws: a user-facing description that views may show
// as it stands. Each component derives one error type with its own kind enumeration.
class Error : public std::exception {
public:
    explicit Error(QString description)
        : description_(std::move(description)), utf8_(description_.toUtf8()) {}

    const QString& description() const noexcept { return description_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString description_;
    QByteArray utf8_;
};

// A component's error: `using MeetingStoreError = KindError<MeetingStoreErrorKind>;`
template <typename Kind>
class KindError : public Error {
public:
    KindError(Kind kind, QString description) : Error(std::move(description)), kind_(kind) {}
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

// A record that could not be read from its JSON form: a required key missing, a value of the
// wrong type, or a text that is no UUID, date or known raw value. The description names the key.
class DecodingError : public Error {
public:
    using Error::Error;
};

// The user-facing text of whatever was thrown: our errors keep theirs, others give what().
QString describe(const std::exception_ptr& error);

}  // namespace tessarine
