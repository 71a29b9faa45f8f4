/*
 * Turns a resume file into trimmed plain text, with the reader chosen by the file name's suffix.
 * Text files and Word documents go through one size-capped read into memory, while a PDF is handed
 * by path to a function looked up in a separate module at run time. Failures travel as exceptions:
 * some name the file and the cause, others carry one of two fixed sentences. The coroutine form
 * does the blocking work on a pool thread and rethrows the same exception to its awaiter.
 */
#include "account/ResumeText.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QXmlStreamReader>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <exception>
#include <memory>

#include "account/ZipArchive.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/Text.h"

namespace tessarine {

ResumeParseError::ResumeParseError(ResumeParseErrorKind kind)
    : KindError(kind, kind == ResumeParseErrorKind::Unsupported
                          ? QStringLiteral("Unsupported file type. Use PDF, DOCX, TXT, or MD.")
                          : QStringLiteral("No text could be extracted from that file.")) {}

namespace ResumeText {

namespace {

const Logger resumeTextLog{u"ResumeText"};

QString quoted(const QString& path) {
    return QStringLiteral("\u201C") + QFileInfo(path).fileName() + QStringLiteral("\u201D");
}

[[noreturn]] void notInFormat(const QString& path) {
    throw ResumeReadError(QStringLiteral("The file ") + quoted(path) +
                          QStringLiteral(" couldn\u2019t be opened because it isn\u2019t in the "
                                         "correct format."));
}

// The whole file, refusing a missing or oversized one before reading it.
QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.exists()) {
        throw ResumeReadError(QStringLiteral("The file ") + quoted(path) +
                              QStringLiteral(" couldn\u2019t be opened because there is no such "
                                             "file."));
    }
    if (file.size() > maxFileBytes) {
        throw ResumeReadError(QStringLiteral("The file ") + quoted(path) +
                              QStringLiteral(" couldn\u2019t be opened because it is too large."));
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw ResumeReadError(QStringLiteral("The file ") + quoted(path) +
                              QStringLiteral(" couldn\u2019t be opened because you don\u2019t "
                                             "have permission to view it."));
    }
    // Read at most one byte past the cap, in case the file grew after the size check.
    QByteArray bytes = file.read(maxFileBytes + 1);
    // Getting the extra byte proves that the file is longer than the cap, so a cut-off text is
    // never passed on as whole.
    if (bytes.size() > maxFileBytes) {
        throw ResumeReadError(QStringLiteral("The file ") + quoted(path) +
                              QStringLiteral(" couldn\u2019t be opened because it is too large."));
    }
    return bytes;
}

QString readUtf8(const QString& path) {
    const QByteArray bytes = readFile(path);
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The conversion happens in this assignment, so hasError() has an answer only after it.
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        throw ResumeReadError(QStringLiteral("The file ") + quoted(path) +
                              QStringLiteral(" couldn\u2019t be opened because the text encoding "
                                             "of its contents can\u2019t be determined."));
    }
    return text;
}

using PdfText = bool (*)(const QString&, QString&);

// Opened on the first PDF and kept; null (and said once) when the module is missing.
PdfText pdfText() {
    // A local static is initialised once even when several pool threads arrive together. A null
    // result is kept too, so a later PDF does not retry the lookup.
    static const PdfText function = [] {
        QString error;
        const auto found = reinterpret_cast<PdfText>(
            Paths::moduleEntry(QStringLiteral("tessarine_pdftext"), "tessarinePdfText", error));
        if (!found)
            resumeTextLog(QStringLiteral("PDF text is not available: %1").arg(error));
        return found;
    }();
    return function;
}

QString readPdf(const QString& path) {
    // The module opens the file itself, so the cap in readFile does not cover this path and is
    // applied here.
    if (QFileInfo(path).size() > maxFileBytes)
        throw ResumeParseError::unreadable();
    const PdfText read = pdfText();
    QString text;
    if (!read || !read(path, text))
        throw ResumeParseError::unreadable();
    return text;
}

QString readDocx(const QString& path) {
    ZipArchive archive(readFile(path));
    const auto xml = archive.read(QStringLiteral("word/document.xml"), maxDocumentXmlBytes);
    if (!xml) {
        // Only an oversized member has its own message. A damaged or encrypted archive, a file
        // that is no ZIP and a ZIP without word/document.xml all end in notInFormat.
        if (archive.failure() == ZipArchive::Failure::TooLarge) {
            throw ResumeReadError(QStringLiteral("The file ") + quoted(path) +
                                  QStringLiteral(" couldn\u2019t be opened because it is too "
                                                 "large."));
        }
        notInFormat(path);
    }
    auto text = documentXmlText(*xml);
    if (!text)
        notInFormat(path);
    return *text;
}

// The transitional and the strict form of the same vocabulary. Comparing the URI instead of a
// prefix such as "w:" works whatever prefix the document binds.
bool isWordNamespace(QStringView uri) {
    return uri == u"http://schemas.openxmlformats.org/wordprocessingml/2006/main" ||
           uri == u"http://purl.oclc.org/ooxml/wordprocessingml/main";
}

}  // namespace

// One forward pass that gathers characters only inside t elements. A paragraph with the run text
// "Ada", a tab and the run text "CV" gives "Ada\tCV\n". Text already gathered is dropped when the
// XML later turns out malformed.
std::optional<QString> documentXmlText(const QByteArray& xml) {
    QXmlStreamReader reader(xml);
    QString text;
    bool inText = false;
    bool sawBody = false;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
            case QXmlStreamReader::DTD:
                return std::nullopt;  // Office documents never carry one; entities stay unexpanded
            case QXmlStreamReader::EntityReference:
                return std::nullopt;
            case QXmlStreamReader::StartElement:
                // This break leaves the switch, not the loop. Elements of other vocabularies can
                // share a local name, such as the t of DrawingML, and must not switch inText on.
                if (!isWordNamespace(reader.namespaceUri()))
                    break;
                if (reader.name() == u"body")
                    sawBody = true;
                if (reader.name() == u"t")
                    inText = true;
                else if (reader.name() == u"tab")
                    text.append(u'\t');
                else if (reader.name() == u"br" || reader.name() == u"cr")
                    text.append(u'\n');
                break;
            case QXmlStreamReader::EndElement:
                if (!isWordNamespace(reader.namespaceUri()))
                    break;
                if (reader.name() == u"t")
                    inText = false;
                else if (reader.name() == u"p")
                    text.append(u'\n');
                break;
            case QXmlStreamReader::Characters:
                // Indentation between elements is reported as Characters too; without the flag it
                // would end up in the text.
                if (inText)
                    text.append(reader.text());
                break;
            default:
                break;
        }
    }
    // Cut-off XML ends the loop with an error set. Well-formed XML without a body is refused as
    // well, whereas an empty body gives an empty string, which extract() reports as unreadable.
    if (reader.hasError() || !sawBody)
        return std::nullopt;
    return text;
}

QString extract(const QString& path) {
    // suffix() is the part after the last dot, so "cv.final.PDF" gives "pdf" and a name without a
    // dot falls through to unsupported.
    const QString extension = QFileInfo(path).suffix().toLower();
    QString text;
    if (extension == u"pdf") {
        text = readPdf(path);
    } else if (extension == u"docx") {
        text = readDocx(path);
    } else if (extension == u"txt" || extension == u"md") {
        text = readUtf8(path);
    } else {
        throw ResumeParseError::unsupported();
    }
    text = text.trimmed();
    if (text.isEmpty())
        throw ResumeParseError::unreadable();
    return text;
}

QCoro::Task<QString> extractText(QString path) {
    // QtConcurrent only carries QException across threads, so the outcome travels as a value.
    struct Outcome {
        QString text;
        std::exception_ptr error;
    };
    const Outcome outcome = co_await QtConcurrent::run([path] {
        Outcome o;
        try {
            o.text = extract(path);
        } catch (...) {
            o.error = std::current_exception();
        }
        return o;
    });
    // Rethrown with its original type, so the awaiter can tell ResumeParseError from
    // ResumeReadError.
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return outcome.text;
}

qint64 characterCount(const QString& text) {
    return graphemeCount(text);
}

}  // namespace ResumeText

}  // namespace tessarine
