#pragma once

// The stand-in's functions of a meeting still being recorded:
// - "live-brief" classifies the meeting from cue words of the transcript and answers a brief
//   (headline, current points of six kinds, summary lines, the four tracked lists) with usage and
//   warnings; a body whose keys or types are wrong is a 400 with an "error" text;
// - "live-ask" quotes the transcript lines that share a word with the question, or says the
//   transcript does not say; a 400 without a "question" text.
// Scripted faults go through LocalBackend::addFault on "/functions/v1/live-brief" and the like.

#include <QJsonObject>
#include <QList>

#include "LocalBackend.h"

namespace tessarine::localbackend {

class LiveFunctions {
public:
    explicit LiveFunctions(LocalBackend& backend);

    // The accepted request bodies of each function, in order.
    QList<QJsonObject> briefRequests;
    QList<QJsonObject> askRequests;
    // How long each answer takes.
    int delayMs = 0;

    static Response brief(const QJsonObject& body);
    static Response ask(const QJsonObject& body);
    // Empty when the body has the keys and types of a live brief request; else what is wrong.
    static QString briefRequestProblem(const QJsonObject& body);
};

}  // namespace tessarine::localbackend
