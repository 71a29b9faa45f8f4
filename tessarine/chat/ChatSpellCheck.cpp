/*
 * Checks the words of a text field with Hunspell and underlines the ones it rejects. A
 * SpellHighlighter attaches a QSyntaxHighlighter to the document it is given; that highlighter
 * cuts each changed block into words and asks the shared SpellChecker about them. The checker
 * converts a word to the dictionary's encoding and calls Hunspell under a lock, through function
 * pointers resolved once at run time. If the library or a dictionary is missing, the checker is
 * null and no highlighter is created.
 */
#include "chat/ChatSpellCheck.h"

#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QLocale>
#include <QMutex>
#include <QQuickTextDocument>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QSyntaxHighlighter>
#include <QTextDocument>

#include <hunspell.h>

#include "design/Palette.h"

namespace tessarine {

namespace {

// Hunspell's C interface, from the library opened with the first field that checks spelling:
// a launch does not map it. Empty when the library cannot be opened (fields then go unchecked,
// as without a dictionary).
struct HunspellApi {
    decltype(&Hunspell_create) create = nullptr;
    decltype(&Hunspell_destroy) destroy = nullptr;
    decltype(&Hunspell_spell) spell = nullptr;
    decltype(&Hunspell_get_dic_encoding) encoding = nullptr;

    // A library that lacks even one of the four functions counts as unavailable, so callers test
    // once and then call without null checks.
    explicit operator bool() const { return create && destroy && spell && encoding; }
};

const HunspellApi& hunspellApi() {
    // The static initialiser runs once, on the first call, even with several threads. A failed
    // load is remembered too and not tried again.
    static const HunspellApi api = [] {
        // Never unloaded: checkers live as long as the process.
        QLibrary library(QStringLiteral("hunspell-1.7"), 0);
        HunspellApi found;
        found.create = reinterpret_cast<decltype(found.create)>(library.resolve("Hunspell_create"));
        found.destroy =
            reinterpret_cast<decltype(found.destroy)>(library.resolve("Hunspell_destroy"));
        found.spell = reinterpret_cast<decltype(found.spell)>(library.resolve("Hunspell_spell"));
        found.encoding = reinterpret_cast<decltype(found.encoding)>(
            library.resolve("Hunspell_get_dic_encoding"));
        return found;
    }();
    return api;
}

}  // namespace

struct SpellChecker::Impl {
    Hunhandle* hunspell = nullptr;
    bool utf8 = true;
    mutable QMutex mutex;  // Hunspell keeps state while it checks

    // The handle stays null when Hunspell could not open the dictionary, and then there is nothing
    // to destroy.
    ~Impl() {
        if (hunspell)
            hunspellApi().destroy(hunspell);
    }
};

namespace {

QStringList dictionaryFolders() {
    return {QStringLiteral("/usr/share/hunspell"), QStringLiteral("/usr/share/myspell"),
            QStringLiteral("/usr/share/myspell/dicts")};
}

class MisspellingHighlighter : public QSyntaxHighlighter {
public:
    // Passing the document to the base class attaches the highlighter and makes the document its
    // parent, so it dies with the document at the latest.
    MisspellingHighlighter(QTextDocument* document, std::shared_ptr<SpellChecker> checker)
        : QSyntaxHighlighter(document), checker_(std::move(checker)) {
        format_.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
        format_.setUnderlineColor(design::Palette::critical());
    }

protected:
    void highlightBlock(const QString& text) override {
        // Letters, combining marks and straight apostrophes form a word, so "don't" stays whole
        // while digits and punctuation separate words.
        static const QRegularExpression word(QStringLiteral("[\\p{L}\\p{M}']+"));
        for (auto it = word.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            QString candidate = match.captured();
            // Quotes around a word are no part of it.
            while (candidate.startsWith(u'\''))
                candidate.remove(0, 1);
            while (candidate.endsWith(u'\''))
                candidate.chop(1);
            // Single letters are not checked, nor is a run of apostrophes, which is empty by now.
            if (candidate.size() > 1 && !checker_->isCorrect(candidate))
                setFormat(int(match.capturedStart()), int(match.capturedLength()), format_);
        }
    }

private:
    std::shared_ptr<SpellChecker> checker_;
    QTextCharFormat format_;
};

}  // namespace

SpellChecker::~SpellChecker() = default;

std::shared_ptr<SpellChecker> SpellChecker::forLocale(const QString& localeName) {
    const HunspellApi& api = hunspellApi();
    if (!api)
        return nullptr;
    // The requested language is looked for in all folders before en_US is tried, so a de_DE
    // dictionary in the last folder wins over en_US in the first.
    for (const QString& name : {localeName, QStringLiteral("en_US")}) {
        for (const QString& folder : dictionaryFolders()) {
            const QString aff = folder + u'/' + name + QStringLiteral(".aff");
            const QString dic = folder + u'/' + name + QStringLiteral(".dic");
            if (!QFileInfo::exists(aff) || !QFileInfo::exists(dic))
                continue;
            // The constructor is private, which rules out std::make_shared.
            std::shared_ptr<SpellChecker> checker(new SpellChecker());
            checker->impl_ = std::make_unique<Impl>();
            checker->impl_->hunspell =
                api.create(QFile::encodeName(aff).constData(), QFile::encodeName(dic).constData());
            // A dictionary that is present but cannot be opened ends the search; no further folder
            // or language is tried.
            if (!checker->impl_->hunspell)
                return nullptr;
            const char* encoding = api.encoding(checker->impl_->hunspell);
            checker->impl_->utf8 = encoding && QString::fromLatin1(encoding).compare(
                                                   u"UTF-8", Qt::CaseInsensitive) == 0;
            return checker;
        }
    }
    return nullptr;
}

bool SpellChecker::isCorrect(const QString& word) const {
    // Dictionaries come in UTF-8 or in Latin-1; a word the dictionary's encoding cannot hold is
    // not judged.
    std::string bytes;
    if (impl_->utf8) {
        bytes = word.toStdString();
    } else {
        QStringEncoder encoder(QStringEncoder::Latin1, QStringEncoder::Flag::Stateless);
        const QByteArray latin = encoder.encode(word);
        // A word with a letter outside Latin-1, such as "ł", counts as correct and is never
        // underlined.
        if (encoder.hasError())
            return true;
        bytes = latin.toStdString();
    }
    // The lock covers just the Hunspell call, since the conversion above touches no shared state.
    QMutexLocker lock(&impl_->mutex);
    return hunspellApi().spell(impl_->hunspell, bytes.c_str()) != 0;
}

// The locale is read when the first SpellHighlighter is built; a later change of locale does not
// switch the dictionary.
SpellHighlighter::SpellHighlighter(QObject* parent)
    : QObject(parent), checker_([] {
          // One dictionary for every field of the process.
          static const std::shared_ptr<SpellChecker> shared =
              SpellChecker::forLocale(QLocale().name());
          return shared;
      }()) {}

SpellHighlighter::~SpellHighlighter() = default;

void SpellHighlighter::setDocument(QQuickTextDocument* document) {
    if (document_ == document)
        return;
    document_ = document;
    // The old highlighter goes when control returns to the event loop. A null document stops here
    // and gets no successor.
    if (highlighter_)
        highlighter_->deleteLater();
    if (document_ && checker_)
        highlighter_ = new MisspellingHighlighter(document_->textDocument(), checker_);
    emit documentChanged();
}

}  // namespace tessarine

#include "moc_ChatSpellCheck.cpp"
