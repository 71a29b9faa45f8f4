#include "account/AccountViews.h"

#include <QFileDialog>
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

void AccountViews::pickResumeFile(const QJSValue& done) const {
    auto* dialog =
        new QFileDialog(nullptr, QStringLiteral("Choose your resume"),
                        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilters({QStringLiteral("Resume (*.pdf *.txt *.docx *.md)")});
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QFileDialog::urlSelected, dialog, [done](const QUrl& url) mutable {
        if (done.isCallable())
            done.call({QJSValue(url.toString())});
    });
    dialog->open();
}

}  // namespace tessarine

#include "moc_AccountViews.cpp"
