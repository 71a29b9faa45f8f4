/*
 * Keeps one failure text for the whole process, the same object for C++ and QML, and signals when
 * the text changes.
 */
#include "meetingpage/MeetingDeletionAlert.h"

#include <QJSEngine>

namespace tessarine {

MeetingDeletionAlert& MeetingDeletionAlert::shared() {
    static MeetingDeletionAlert* alert = new MeetingDeletionAlert;
    return *alert;
}

MeetingDeletionAlert* MeetingDeletionAlert::create(QQmlEngine*, QJSEngine*) {
    MeetingDeletionAlert* alert = &shared();
    // Without this the QML engine would own the object and delete it at its own end, leaving
    // shared() with a dangling pointer.
    QJSEngine::setObjectOwnership(alert, QJSEngine::CppOwnership);
    return alert;
}

void MeetingDeletionAlert::report(const QString& failure) {
    // The same failure twice, with no clear() between, signals once.
    if (failure == failure_)
        return;
    failure_ = failure;
    emit failureChanged();
}

}  // namespace tessarine

#include "moc_MeetingDeletionAlert.cpp"
