#pragma once

#include <QString>

#include <QCoroTask>

#include "foundation/Error.h"

namespace tessarine {

enum class ResumeParseErrorKind { Unsupported, Unreadable };

// The two failures the about-me page names; other reader failures keep their own text.
class ResumeParseError : public KindError<ResumeParseErrorKind> {
public:
    explicit ResumeParseError(ResumeParseErrorKind kind);
    static ResumeParseError unsupported() {
        return ResumeParseError(ResumeParseErrorKind::Unsupported);
    }
    static ResumeParseError unreadable() {
        return ResumeParseError(ResumeParseErrorKind::Unreadable);
    }
};

// A reader could not open the file (missing, not valid UTF-8, not a Word document, too large).
class ResumeReadError : public Error {
public:
    using Error::Error;
};

namespace ResumeText {

// Files larger than this are refused before they are read: a resume is a few hundred KB.
inline constexpr qint64 maxFileBytes = 64LL * 1024 * 1024;
// The most a Word document's text part may inflate to (a ZIP bomb stops here).
inline constexpr qint64 maxDocumentXmlBytes = 64LL * 1024 * 1024;

// The file's text, chosen by its lower-cased extension ("pdf", "docx", "txt", "md"), trimmed of
// white space at both ends. Throws ResumeParseError or ResumeReadError. Blocking: call it off
// the GUI thread.
QString extract(const QString& path);

// extract() on the worker pool; the error travels back to the awaiting coroutine.
QCoro::Task<QString> extractText(QString path);

// The text of a Word document's body part (word/document.xml): runs, tabs, breaks and one line
// per paragraph. A document type declaration is refused, so no entity is ever expanded.
std::optional<QString> documentXmlText(const QByteArray& xml);

// User-perceived characters (grapheme clusters), as the resume's size is shown.
qint64 characterCount(const QString& text);

}  // namespace ResumeText

}  // namespace tessarine
