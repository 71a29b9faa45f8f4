#pragma once

// What the loopback model provider answers: the reply text to one model call, of the shape the
// caller asked for. The call is told by a phrase of its system text (one table in
// ProviderReplies.cpp, so that a reworded instruction is one line to adjust); the reply is built
// from the request's own transcript where that is cheap, and is the same for the same request.

#include <QString>

namespace tessarine::localprovider {

enum class CallKind {
    Participants,    // the speakers' names, as JSON
    Distillation,    // one section of a long transcript, as prose
    Merge,           // the sections' prose joined
    Tightening,      // notes rewritten shorter
    Verification,    // notes checked against the transcript
    Notes,           // meeting notes with "## " headings and "- " bullets
    Title,           // a short label
    Classification,  // meeting type and role, as JSON
    Analysis,  // the coaching analysis, as fenced JSON following the schema in the system text
    Answer,    // anything else (a question asked during a meeting): one plain sentence
};

CallKind recognise(const QString& system);
QString callKindName(CallKind kind);
QString reply(const QString& system, const QString& prompt);

}  // namespace tessarine::localprovider
