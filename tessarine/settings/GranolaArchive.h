#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <QCoroTask>
#include <functional>

#include "meetings/MeetingServices.h"

namespace tessarine {

// The meeting archive the notes-app import saves into. The settings keep no meetings: the
// application hands them this over the archive it keeps.
class GranolaArchive : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("handed to the settings by the application")

public:
    using QObject::QObject;

    // Imports the notes app's meetings into the archive; `progress` may be called from another
    // thread.
    virtual QCoro::Task<GranolaImportResult> importGranolaMeetings(
        std::function<void(QString)> progress) = 0;
};

}  // namespace tessarine
