/*
 * Checks ResumeText by writing small files into a temporary folder and comparing the extracted
 * text or the description of the error. DOCX files are put together byte by byte with zip() and
 * documentXml(), so that a test can give a member a false size, cut the archive or damage its
 * data; PDFs are drawn with QPdfWriter. The fixture's failure() turns a thrown Error into text for
 * the checks. The last tests cover the character count and the awaitable form of the extraction.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <zlib.h>

#include "TestSupport.h"
#include "account/ResumeText.h"
#include "account/ZipArchive.h"

namespace tessarine::testing {
namespace {

// A ZIP archive the way Office writes one: local headers, deflated members, a central directory.
// `claimedSize` replaces a member's recorded uncompressed size (a lying header).
struct ZipMember {
    QString name;
    QByteArray data;
    // Left empty, the true size is recorded.
    std::optional<quint32> claimedSize;
};

// ZIP members hold bare deflate data, which the negative window bits ask for: no zlib header or
// trailer. deflateBound gives the worst-case size for this stream, so one call with Z_FINISH is
// enough, and total_out then cuts the buffer to what was written.
QByteArray deflateRaw(const QByteArray& data) {
    z_stream s{};
    deflateInit2(&s, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&s, uLong(data.size()))), Qt::Uninitialized);
    // The cast is needed because next_in is not a pointer to const by default; deflate does not
    // write to its input.
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    s.avail_in = uInt(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = uInt(out.size());
    deflate(&s, Z_FINISH);
    out.resize(int(s.total_out));
    deflateEnd(&s);
    return out;
}

// Low byte first, as ZIP requires: 0x1234 becomes 34 12.
void put16(QByteArray& b, quint16 v) {
    b.append(char(v & 0xff)).append(char(v >> 8));
}
// The low half goes first, so 0x04034b50 comes out as 50 4B 03 04, the bytes "PK" and 3, 4 that
// open a local header.
void put32(QByteArray& b, quint32 v) {
    put16(b, quint16(v & 0xffff));
    put16(b, quint16(v >> 16));
}

// Members go into `out` while their directory entries collect in a second buffer, because the
// directory must follow the last member. The order and width of the writes are the file format
// itself; adding or dropping one shifts all that comes after it.
QByteArray zip(const QList<ZipMember>& members) {
    QByteArray out, directory;
    for (const ZipMember& m : members) {
        const QByteArray packed = deflateRaw(m.data);
        const quint32 crc = quint32(
            crc32(0, reinterpret_cast<const Bytef*>(m.data.constData()), uInt(m.data.size())));
        // A false size goes into both the local header and the directory entry, so the two agree.
        // The checksum and the packed size stay true.
        const quint32 size = m.claimedSize.value_or(quint32(m.data.size()));
        const QByteArray name = m.name.toUtf8();
        // Taken before the header is written, since the directory entry must point at the header's
        // first byte.
        const quint32 offset = quint32(out.size());
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, 0);
        // Method 8 is deflate and has to match both the directory entry and what deflateRaw
        // produces.
        put16(out, 8);
        put32(out, 0);
        put32(out, crc);
        put32(out, quint32(packed.size()));
        put32(out, size);
        put16(out, quint16(name.size()));
        put16(out, 0);
        out.append(name).append(packed);
        put32(directory, 0x02014b50);
        put16(directory, 20);
        put16(directory, 20);
        put16(directory, 0);
        put16(directory, 8);
        put32(directory, 0);
        put32(directory, crc);
        put32(directory, quint32(packed.size()));
        put32(directory, size);
        put16(directory, quint16(name.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, 0);
        put32(directory, offset);
        directory.append(name);
    }
    // Where the directory starts, which the end record must state; read before the directory is
    // appended.
    const quint32 at = quint32(out.size());
    out.append(directory);
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // The format wants the count twice: the entries on this disk and those in the whole archive.
    put16(out, quint16(members.size()));
    put16(out, quint16(members.size()));
    put32(out, quint32(directory.size()));
    put32(out, at);
    put16(out, 0);
    return out;
}

// The prolog sits between the XML declaration and the root element, the place where a DOCTYPE is
// allowed. The body is inserted as it is, so callers must escape it themselves.
QByteArray documentXml(const QByteArray& body, const QByteArray& prolog = {}) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>" + prolog +
           "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
           "<w:body>" +
           body + "</w:body></w:document>";
}

class ResumeTextTest : public ::testing::Test {
protected:
    // The file is flushed and closed when `f` goes out of scope, before the caller gets to open
    // the returned path. An existing file of that name is overwritten.
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    // A one-page PDF; `text` empty draws only a shape (a scan without a text layer).
    QString pdf(const QString& name, const QString& text) {
        const QString path = dir.filePath(name);
        QPdfWriter writer(path);
        QPainter painter(&writer);
        if (text.isEmpty())
            painter.fillRect(QRect(100, 100, 2000, 1000), Qt::black);
        else
            painter.drawText(QPointF(200, 400), text);
        // Ending the painter makes the writer finish the document, so the file is complete when
        // its path is returned.
        painter.end();
        return path;
    }
    // The description of what extract() throws.
    QString failure(const QString& path) {
        try {
            ResumeText::extract(path);
        } catch (const Error& e) {
            return e.description();
        }
        // A marker that matches none of the expected messages, so a file that is wrongly accepted
        // fails the check. An exception other than Error is not caught and fails the test by
        // itself.
        return QStringLiteral("(no failure)");
    }

    QTemporaryDir dir;
    const QString unsupported = QStringLiteral("Unsupported file type. Use PDF, DOCX, TXT, or MD.");
    const QString unreadable = QStringLiteral("No text could be extracted from that file.");
};

TEST_F(ResumeTextTest, PlainTextAndMarkdownAreTrimmedUtf8) {
    EXPECT_EQ(ResumeText::extract(write("cv.txt", "\n\n  Ada Lovelace\nAnalyst\n\n")),
              u"Ada Lovelace\nAnalyst");
    EXPECT_EQ(ResumeText::extract(write("cv.MD", "# Ada\n\u00e9")),
              QString::fromUtf8("# Ada\n\u00e9"));
    // Nothing is left after trimming, and that is an error rather than an empty result.
    EXPECT_EQ(failure(write("blank.txt", " \n\t\n  ")), unreadable);
    // In UTF-8 the byte E9 opens a three-byte sequence, and the space after it cannot continue
    // one, so decoding must fail.
    EXPECT_TRUE(failure(write("latin1.txt", "caf\xe9 au lait")).contains(u"text encoding"));
    EXPECT_TRUE(failure(dir.filePath("missing.txt")).contains(u"no such file"));
}

TEST_F(ResumeTextTest, OtherExtensionsAreUnsupportedWhateverTheyHold) {
    // The content would be readable as plain text, so the name alone decides. "cv" has no
    // extension, and in "cv.docx.exe" the last one counts.
    for (const char* name : {"cv.doc", "cv.rtf", "cv", "cv.pages", "cv.docx.exe"})
        EXPECT_EQ(failure(write(QString::fromUtf8(name), "Ada Lovelace")), unsupported) << name;
}

TEST_F(ResumeTextTest, PdfTextIsReadAndAPdfWithoutTextOrNotAPdfIsUnreadable) {
    EXPECT_TRUE(ResumeText::extract(pdf("cv.PDF", QStringLiteral("Ada Lovelace")))
                    .contains(u"Ada Lovelace"))
        << "the extension is compared in lower case";
    EXPECT_EQ(failure(pdf("scan.pdf", QString())), unreadable);
    EXPECT_EQ(failure(write("fake.pdf", "just some text pretending")), unreadable);
    QFile real(pdf("cut.pdf", QStringLiteral("Ada Lovelace")));
    ASSERT_TRUE(real.open(QIODevice::ReadOnly));
    // Keeps the first third of the file. A PDF's cross-reference data and trailer are at its end,
    // so both are lost.
    const QByteArray half = real.readAll().left(int(real.size() / 3));
    EXPECT_EQ(failure(write("truncated.pdf", half)), unreadable);
}

TEST_F(ResumeTextTest, DocxParagraphsRunsTabsAndBreaksBecomePlainText) {
    // Runs join with nothing between them, a tab element becomes a tab, and a break or a new
    // paragraph becomes a newline. The space before "Lovelace" is part of the text and must
    // survive.
    const QByteArray body =
        "<w:p><w:r><w:t>Ada</w:t></w:r><w:r><w:t xml:space=\"preserve\"> Lovelace</w:t></w:r></w:p>"
        "<w:p><w:r><w:t>Analyst</w:t><w:tab/><w:t>1843</w:t><w:br/><w:t>London &amp; "
        "Paris</w:t></w:r></w:p>";
    // Another member comes first, so the reader has to find the body part by its name, not its
    // position.
    const QString path = write("cv.docx", zip({{"[Content_Types].xml", "<Types/>", {}},
                                               {"word/document.xml", documentXml(body), {}}}));
    EXPECT_EQ(ResumeText::extract(path), u"Ada Lovelace\nAnalyst\t1843\nLondon & Paris");
}

TEST_F(ResumeTextTest, HostileDocxFilesFailWithoutExpandingAnything) {
    const QString wrongFormat = QStringLiteral("isn\u2019t in the correct format");
    // A bomb: just over the cap of one character whose header claims 100 bytes.
    const QByteArray flood =
        documentXml("<w:p><w:r><w:t>" + QByteArray(ResumeText::maxDocumentXmlBytes + 1024, 'A') +
                    "</w:t></w:r></w:p>");
    // The claimed 100 bytes get past a check of the recorded size, so the cap must also hold for
    // the bytes that inflating really yields.
    EXPECT_TRUE(failure(write("bomb.docx", zip({{"word/document.xml", flood, 100}})))
                    .contains(u"too large"));
    // The same bomb with an honest header is refused before inflating.
    EXPECT_TRUE(failure(write("honest-bomb.docx", zip({{"word/document.xml", flood, {}}})))
                    .contains(u"too large"));

    // Expanded, lol3 would be three times lol2, which is four times "lol": 12 copies or 36
    // characters. The external entity names a local file. The document must be refused, not
    // expanded.
    const QByteArray laughs = documentXml(
        "<w:p><w:r><w:t>&lol3;</w:t></w:r></w:p>",
        "<!DOCTYPE w:document [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;&lol;&lol;\">"
        "<!ENTITY lol3 \"&lol2;&lol2;&lol2;\"><!ENTITY ext SYSTEM \"file:///etc/passwd\">]>");
    const QByteArray good =
        zip({{"word/document.xml", documentXml("<w:p><w:r><w:t>Ada</w:t></w:r></w:p>"), {}}});
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // All of these must end in the same format error. The end record zip() writes is 22 bytes
    // long, so cutting 10 leaves 12 of them, and cutting the archive in half loses the record
    // altogether.
    const Case cases[] = {
        {"entities.docx", zip({{"word/document.xml", laughs, {}}})},
        {"plain.docx", "Ada Lovelace, analyst"},
        {"truncated.docx", good.left(good.size() / 2)},
        {"cut-tail.docx", good.left(good.size() - 10)},
        {"no-body.docx", zip({{"word/styles.xml", "<styles/>", {}}})},
        {"broken-xml.docx", zip({{"word/document.xml", "<w:document xmlns:w=\"x\"><w:body>", {}}})},
        {"empty.docx", QByteArray()},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(failure(write(QString::fromUtf8(c.name), c.bytes)).contains(wrongFormat))
            << c.name;

    // A corrupted member fails its checksum.
    QByteArray flipped = good;
    // The local header takes 30 bytes and the name "word/document.xml" 17, so the data starts at
    // 47 and index 55 is its ninth byte.
    flipped[55] = char(flipped[55] ^ 0x55);  // inside the deflated data
    // Accepts any failure, since the damage can show while inflating or only in the checksum.
    EXPECT_NE(failure(write("flipped.docx", flipped)), u"(no failure)");
}

TEST_F(ResumeTextTest, HugeFilesAreRefusedBeforeTheyAreRead) {
    for (const char* name : {"huge.txt", "huge.docx"}) {
        QFile f(dir.filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // One byte over the limit. The content is all zeros, so "too large" instead of a format or
        // text error shows that the size is checked first.
        ASSERT_TRUE(f.resize(ResumeText::maxFileBytes + 1));  // sparse: costs no disk
        f.close();
        EXPECT_TRUE(failure(f.fileName()).contains(u"too large")) << name;
    }
}

TEST(ResumeCharacters, CountsUserPerceivedCharacters) {
    EXPECT_EQ(ResumeText::characterCount(QString()), 0);
    // The letter and its combining accent are two code points but one character to the reader.
    EXPECT_EQ(ResumeText::characterCount(QStringLiteral("e\u0301")), 1);
    // "Ada " counts 4, and the two emoji tied by a zero-width joiner count 1, although the string
    // holds 9 UTF-16 units.
    EXPECT_EQ(ResumeText::characterCount(QStringLiteral("Ada \U0001F469\u200D\U0001F4BB")), 5);
}

TEST(ResumeExtraction, RunsOffTheGuiThreadAndCarriesItsErrorBack) {
    QTemporaryDir dir;
    QFile f(dir.filePath("cv.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("  Ada  ");
    // Writes the buffered bytes to disk before the extraction opens the file by its path.
    f.close();
    EXPECT_EQ(awaitTask(ResumeText::extractText(f.fileName())), u"Ada");
    // The exception must come out of the awaited task with its own type, not just as some failure.
    EXPECT_THROW(awaitTask(ResumeText::extractText(dir.filePath("cv.rtf"))), ResumeParseError);
}

}  // namespace
}  // namespace tessarine::testing
