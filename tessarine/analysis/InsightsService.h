#pragma once

// Starts the backend's generation of one meeting's insights document: the transcript as timed
// lines, duration, notes, title, attendees, scheduled length, the user's locale, the meeting id,
// what is known of the people present and, when given, the job the meeting belongs to, sent to the
// edge function "meeting-analyze-insights" in its async mode. The backend answers at once and
// writes the document into the meeting's row later, where the meeting store polls for it.

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <QCoroTask>
#include <optional>

#include "shared/InsightsContext.h"
#include "shared/InsightsError.h"
#include "shared/Person.h"

namespace tessarine {

class BackendClient;
struct Meeting;

class InsightsService {
public:
    explicit InsightsService(BackendClient& client) : client_(&client) {}
    // On the application's one backend client.
    static InsightsService& shared();

    // Signed in first, then a transcript; throws InsightsError only.
    QCoro::Task<> startInsights(Meeting meeting, QList<DetectedPerson> people,
                                std::optional<JobInsightsContext> job);

    // "Me: [0:05] Hello" per timed segment, joined by line breaks; else "[0:00] " and the plain
    // transcript; else empty. Minutes are not folded into hours; a negative start reads 0:00.
    static QString formatTranscript(const Meeting& meeting);
    // The request body; `locale` is the user's (language and region joined by "_").
    static QJsonObject request(const Meeting& meeting, const QList<DetectedPerson>& people,
                               const std::optional<JobInsightsContext>& job, const QString& locale);

private:
    BackendClient* client_;
};

}  // namespace tessarine
