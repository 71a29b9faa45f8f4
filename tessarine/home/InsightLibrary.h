#pragma once

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QObject>

#include <QCoroTask>

#include "shared/CoachingInsight.h"

namespace tessarine {

// The coaching insights as an insight's page reads them. The page holds no insight store: the
// application hands it one of these over it.
class InsightLibrary : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the application hands it to the insight page")

public:
    using QObject::QObject;

    virtual QList<CoachingInsight> insights() const = 0;
    virtual bool isLoading() const = 0;
    // A load that asks the backend again, whatever is held.
    virtual QCoro::Task<> reload() = 0;

signals:
    void insightsChanged();
    void isLoadingChanged();
};

}  // namespace tessarine
