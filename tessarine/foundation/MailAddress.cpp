#include "foundation/MailAddress.h"

#include <QCoreApplication>

namespace tessarine {

namespace {

// RFC 5322's atext, and beyond ASCII every printable character.
bool isAtomCharacter(char32_t c) {
    if (c >= 0x80) {
        const QChar::Category category = QChar::category(c);
        return category != QChar::Other_Control && category != QChar::Other_Format &&
               category != QChar::Other_Surrogate && category != QChar::Other_NotAssigned &&
               category != QChar::Separator_Space && category != QChar::Separator_Line &&
               category != QChar::Separator_Paragraph;
    }
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    static constexpr QStringView specials = u"!#$%&'*+-/=?^_`{|}~";
    return specials.contains(QChar(char16_t(c)));
}

// Atoms joined by single dots, none empty.
bool isDotAtom(QStringView text) {
    if (text.isEmpty() || text.startsWith(u'.') || text.endsWith(u'.') || text.contains(u".."))
        return false;
    for (const char32_t c : text.toUcs4())
        if (c != '.' && !isAtomCharacter(c))
            return false;
    return true;
}

// A host name as mail is sent to it: labels of letters, digits and hyphens (any letter beyond
// ASCII too), none starting or ending with a hyphen.
bool isDomain(QStringView domain) {
    if (domain.size() > 253 || !isDotAtom(domain))
        return false;
    for (const QStringView label : domain.split(u'.')) {
        if (label.size() > 63 || label.startsWith(u'-') || label.endsWith(u'-'))
            return false;
        for (const char32_t c : label.toUcs4())
            if (c < 0x80 && c != '-' && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') &&
                !(c >= '0' && c <= '9'))
                return false;
    }
    return true;
}

QString tr(const char* text) {
    return QCoreApplication::translate("MailAddress", text);
}

}  // namespace

std::optional<QString> mailAddressProblem(const QString& address) {
    const qsizetype at = address.lastIndexOf(u'@');
    const bool one = at > 0 && address.indexOf(u'@') == at;
    if (!one || address.size() > 254 || at > 64 || !isDotAtom(QStringView(address).left(at)) ||
        !isDomain(QStringView(address).mid(at + 1)))
        return tr("Enter one e-mail address, like jordan@company.com.");
    return std::nullopt;
}

}  // namespace tessarine
