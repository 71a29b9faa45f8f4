/*
 * Holds one process-wide title and failure text that C++ code and QML share, and signals just when
 * the pair changes.
 */
#include "practice/PracticeAlert.h"

#include <QJSEngine>

namespace tessarine {

PracticeAlert& PracticeAlert::shared() {
    static PracticeAlert* alert = new PracticeAlert;
    return *alert;
}

PracticeAlert* PracticeAlert::create(QQmlEngine*, QJSEngine*) {
    PracticeAlert* alert = &shared();
    // Without C++ ownership the QML engine could delete the object that shared() still hands out.
    QJSEngine::setObjectOwnership(alert, QJSEngine::CppOwnership);
    return alert;
}

void PracticeAlert::report(const QString& title, const QString& failure) {
    if (title == title_ && failure == failure_)
        return;
    title_ = title;
    failure_ = failure;
    emit failureChanged();
}

}  // namespace tessarine

#include "moc_PracticeAlert.cpp"
