#include "account/AccountViews.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>

#include "foundation/DateText.h"
#include "platform/Analytics.h"
#include "shared/Goal.h"

namespace tessarine {

void AccountViews::screen(const QString& name) const {
    Analytics::screen(name);
}

QString AccountViews::abbreviatedDate(const QDateTime& date) const {
    return DateText::abbreviatedDate(date);
}

QString AccountViews::groupedNumber(qint64 value) const {
    return QLocale().toString(value);
}

QString AccountViews::capitalized(const QString& text) const {
    return capitalizedWords(text);
}

QUrl AccountViews::documentsFolder() const {
    // A dialog asked to open on a folder that is not there opens on the working folder instead.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QUrl::fromLocalFile(QFileInfo(documents).isDir() ? documents : QDir::homePath());
}

}  // namespace tessarine

#include "moc_AccountViews.cpp"
