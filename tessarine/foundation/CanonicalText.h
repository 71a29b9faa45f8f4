#pragma once

#include <QString>
#include <QStringView>

namespace tessarine {

// A text whose equality is Unicode canonical equivalence, as users see text: a composed "é" equals
// "e" followed by a combining acute accent. The characters are kept exactly as given (nothing is
// normalised on the way in or out); only comparing looks through the form. Keyword tests that must
// match code unit for code unit use `is`.
class CanonicalText {
public:
    CanonicalText() = default;
    CanonicalText(QString text) : text_(std::move(text)) {}
    CanonicalText(const char16_t* text) : text_(QString::fromUtf16(text)) {}

    const QString& toString() const { return text_; }
    bool isEmpty() const { return text_.isEmpty(); }
    // Exactly these code units (case-sensitive, no equivalence).
    bool is(QStringView exact) const { return QStringView(text_) == exact; }

    friend bool operator==(const CanonicalText& a, const CanonicalText& b) {
        return equivalent(a.text_, b.text_);
    }

    static bool equivalent(const QString& a, const QString& b);

private:
    QString text_;
};

}  // namespace tessarine
