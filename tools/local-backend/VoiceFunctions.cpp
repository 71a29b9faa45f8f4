/*
 * Answers three kinds of voice request about a stored meeting, with results put together from the
 * request's measurements, the meeting's row and fixed sentences. A chapter run has two steps:
 * analyzeChapters marks the document and keeps the request in running_, then finishVoiceMoments
 * takes that request out and writes the finished voice part, either at once or on a later call.
 * The other two handlers complete within their request: select only reads the row, while
 * analyzeMoments checks the clips and writes its verdict. Each handler looks up the caller's
 * meeting before anything else, and results reach the meeting through updateRow on the meetings
 * table.
 */
#include "VoiceFunctions.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

#include "AnalysisFunctions.h"
#include "RestStore.h"

namespace tessarine::localbackend {

namespace {

const QString meetingsTable = QStringLiteral("meetings");

// Fixed notation keeps the digit after the point even for whole values, so 2 reads "2.0".
QString oneDecimal(double value) {
    return QString::number(value, 'f', 1);
}

// Rounds to whole seconds before splitting, so 59.6 becomes "1:00" and not "0:60". Negative,
// infinite and NaN input reads as "0:00". There is no hour field: 3725 gives "62:05".
QString timeLabel(double seconds) {
    const qint64 whole = std::llround(std::max(0.0, std::isfinite(seconds) ? seconds : 0.0));
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

QJsonObject chip(const QString& label, const QString& value) {
    return {{QStringLiteral("label"), label}, {QStringLiteral("value"), value}};
}

// The document's turns by id, and the other side's turn just before each of the user's.
struct DocumentTurns {
    QHash<QString, QJsonObject> byId;
    // Keyed by the id of the user's turn. A turn of the user's that comes before anyone else has
    // spoken has no entry.
    QHash<QString, QJsonObject> before;

    explicit DocumentTurns(const QJsonObject& document) {
        // Not reset by the user's own turns, so two of them in a row both get the same preceding
        // turn of the other side. The pairing follows the order of the array; start times are not
        // looked at.
        QJsonObject lastOther;
        for (const QJsonValue& v : document.value(u"turns").toArray()) {
            const QJsonObject turn = v.toObject();
            const QString id = turn.value(u"id").toString();
            // When two turns carry the same id, the later one replaces the earlier.
            byId.insert(id, turn);
            if (turn.value(u"speaker").toString() == u"Me") {
                if (!lastOther.isEmpty())
                    before.insert(id, lastOther);
            } else {
                lastOther = turn;
            }
        }
    }
    // An id that is not in the map yields an empty string, which marker() takes as "no quote".
    // Longer text is cut to 160 characters.
    QString text(const QHash<QString, QJsonObject>& from, const QString& id) const {
        return from.value(id).value(u"text").toString().left(160);
    }
};

// Filled by position in markers(), and all fields but the last are strings, so reordering them
// would still compile while putting sentences under the wrong keys. Keep the order here and in
// those initialisers the same.
struct MarkerText {
    QString kind, name, verdict, headline, sounded, heard, nextTime, oneLiner, emotion;
    QJsonArray chips;
};

// Of the measured turn only the id is used here; the quotes come from the document's turn with
// that id. The times are passed separately because a marker may cover just part of its turn, as a
// pause does.
QJsonObject marker(const MarkerText& t, const QJsonObject& turn, double at, double end,
                   const DocumentTurns& turns) {
    const QString id = turn.value(u"id").toString();
    // The span and the two "how" sentences are written twice, once at the top level and once
    // inside "heard", so a change to one copy needs the same change in the other.
    QJsonObject m{{QStringLiteral("kind"), t.kind},
                  {QStringLiteral("name"), t.name},
                  {QStringLiteral("verdict"), t.verdict},
                  {QStringLiteral("at"), at},
                  {QStringLiteral("end"), end},
                  {QStringLiteral("turn"), id},
                  {QStringLiteral("headline"), t.headline},
                  {QStringLiteral("how_you_sounded"), t.sounded},
                  {QStringLiteral("how_they_heard"), t.heard},
                  {QStringLiteral("next_time"), t.nextTime},
                  {QStringLiteral("one_liner"), t.oneLiner},
                  {QStringLiteral("chips"), t.chips},
                  {QStringLiteral("heard"), QJsonObject{{QStringLiteral("turn"), id},
                                                        {QStringLiteral("at"), at},
                                                        {QStringLiteral("end"), end},
                                                        {QStringLiteral("confidence"), 3},
                                                        {QStringLiteral("emotion"), t.emotion},
                                                        {QStringLiteral("sounded"), t.sounded},
                                                        {QStringLiteral("evidence"), t.heard}}}};
    // A quote key is left out, not written empty, when the document has no such turn or the turn
    // has no text.
    if (const QString me = turns.text(turns.byId, id); !me.isEmpty())
        m.insert(QStringLiteral("quote_me"), me);
    if (const QString them = turns.text(turns.before, id); !them.isEmpty())
        m.insert(QStringLiteral("quote_them"), them);
    return m;
}

// The markers at the measured turns: the longest pause, the fastest turn, the first overlap and
// the first ghost, each once.
QJsonArray markers(const QJsonObject& measurements, const DocumentTurns& turns) {
    const QJsonArray measured = measurements.value(u"turns").toArray();
    // Without a numeric baseline rate, 150 words a minute serves as the user's usual pace.
    const double usual = measurements.value(u"baseline").toObject().value(u"rate").toDouble(150);
    // An empty object means "none found yet", and the blocks below skip the marker in that case.
    // One turn may fill several of these and so get several markers.
    QJsonObject pauseTurn, pause, fastest, overlap, ghost;
    for (const QJsonValue& v : measured) {
        const QJsonObject turn = v.toObject();
        for (const QJsonValue& p : turn.value(u"pauses").toArray()) {
            // An empty pause reads as 0 seconds, so a pause must be longer than 0 to count, and of
            // equally long ones the first stays. Its turn is kept beside it because the pause
            // object itself is not asked for a turn id.
            if (p.toObject().value(u"seconds").toDouble() > pause.value(u"seconds").toDouble()) {
                pause = p.toObject();
                pauseTurn = turn;
            }
        }
        const bool isGhost = turn.value(u"ghost").toBool();
        // Ghost turns do not compete for the fastest. The default of -1 lets the first other turn
        // in even when its rate is 0 or missing, so a pace marker appears whenever there is at
        // least one turn that is no ghost.
        if (!isGhost && turn.value(u"rate").toDouble() > fastest.value(u"rate").toDouble(-1))
            fastest = turn;
        if (overlap.isEmpty() && turn.value(u"overlap").toDouble() > 0)
            overlap = turn;
        if (ghost.isEmpty() && isGhost)
            ghost = turn;
    }
    // Markers come out in a fixed order of kind (pause, pace, overlap, ghost), not in order of
    // time.
    QJsonArray out;
    if (!pause.isEmpty()) {
        const double at = pause.value(u"at").toDouble(),
                     seconds = pause.value(u"seconds").toDouble();
        out.append(marker(
            {QStringLiteral("pause"), QStringLiteral("Longest pause"), QStringLiteral("undercut"),
             QStringLiteral("A %1 s pause in the middle of your turn").arg(oneDecimal(seconds)),
             QStringLiteral("You stopped to find the next words."),
             QStringLiteral("They may have wondered whether you were done."),
             QStringLiteral("Land the sentence, then pause."), QStringLiteral("Pause mid-thought"),
             QStringLiteral("uncertain"),
             QJsonArray{chip(QStringLiteral("Pause"), oneDecimal(seconds) + QStringLiteral(" s"))}},
            pauseTurn, at, at + seconds, turns));
    }
    if (!fastest.isEmpty()) {
        const double rate = fastest.value(u"rate").toDouble();
        // More than 15 % above the usual pace counts as rushed. With a usual pace of 150 the limit
        // is 172.5, so 180 gets the "against" wording and 170 the "for" wording.
        const bool rushed = rate > usual * 1.15;
        // The rates are cut to whole numbers for display, while the comparison above used the full
        // values: 179.9 is shown as 179.
        out.append(marker(
            {QStringLiteral("pace"), QStringLiteral("Fastest turn"),
             rushed ? QStringLiteral("against") : QStringLiteral("for"),
             QStringLiteral("Your fastest turn, at %1 words a minute").arg(qint64(rate)),
             rushed ? QStringLiteral("You sped up.") : QStringLiteral("You kept an even pace."),
             rushed ? QStringLiteral("Hard to follow at that speed.")
                    : QStringLiteral("Easy to follow."),
             QStringLiteral("Slow down on the point you want remembered."),
             QStringLiteral("Fastest stretch"),
             rushed ? QStringLiteral("hurried") : QStringLiteral("calm"),
             QJsonArray{
                 chip(QStringLiteral("Pace"), QStringLiteral("%1 wpm").arg(qint64(rate))),
                 chip(QStringLiteral("Your usual"), QStringLiteral("%1 wpm").arg(qint64(usual)))}},
            fastest, fastest.value(u"start").toDouble(), fastest.value(u"end").toDouble(), turns));
    }
    if (!overlap.isEmpty()) {
        const double seconds = overlap.value(u"overlap").toDouble(),
                     start = overlap.value(u"start").toDouble();
        // The marker runs to two seconds past the overlap but not past the end of the turn. A turn
        // from 10 to 30 with an overlap of 1.5 is marked from 10 to 13.5; if it ended at 12, the
        // marker would end there too.
        out.append(marker(
            {QStringLiteral("overlap"), QStringLiteral("Talked over"), QStringLiteral("undercut"),
             QStringLiteral("You came in %1 s before they finished").arg(oneDecimal(seconds)),
             QStringLiteral("Eager to answer."), QStringLiteral("They were cut off."),
             QStringLiteral("Let the other side finish."), QStringLiteral("Started early"),
             QStringLiteral("impatient"),
             QJsonArray{
                 chip(QStringLiteral("Overlap"), oneDecimal(seconds) + QStringLiteral(" s"))}},
            overlap, start, std::min(overlap.value(u"end").toDouble(), start + seconds + 2),
            turns));
    }
    if (!ghost.isEmpty()) {
        // The "Voiced" chip is fixed text that goes with the ghost flag; of the chips' values only
        // the level is read from the turn.
        out.append(marker(
            {QStringLiteral("ghost"), QStringLiteral("Hard to hear"), QStringLiteral("against"),
             QStringLiteral("The microphone hardly heard you here"),
             QStringLiteral("Too quiet for the microphone."),
             QStringLiteral("They may have missed it."),
             QStringLiteral("Move closer to the microphone."), QStringLiteral("Barely heard"),
             QStringLiteral("unsure"),
             QJsonArray{chip(QStringLiteral("Voiced"), QStringLiteral("under 8 %")),
                        chip(QStringLiteral("Level"),
                             oneDecimal(ghost.value(u"db").toDouble()) + QStringLiteral(" dB"))}},
            ghost, ghost.value(u"start").toDouble(), ghost.value(u"end").toDouble(), turns));
    }
    return out;
}

// Writes one line for each chapter of the document, in document order, including chapters in which
// the user has no measured turn. Turns are matched to chapters by time, clips by chapter number.
QJsonArray chapterLines(const QJsonObject& request, const QJsonObject& document) {
    QSet<qint64> clipped;
    for (const QJsonValue& c : request.value(u"clips").toArray())
        clipped.insert(c.toObject().value(u"chapter").toInteger());
    const QJsonArray measured = request.value(u"measurements").toObject().value(u"turns").toArray();
    QJsonArray lines;
    for (const QJsonValue& v : document.value(u"chapters").toArray()) {
        const QJsonObject chapter = v.toObject();
        const double start = chapter.value(u"start").toDouble(),
                     end = chapter.value(u"end").toDouble();
        qint64 count = 0;
        double words = 0, seconds = 0;
        for (const QJsonValue& t : measured) {
            const double at = t.toObject().value(u"start").toDouble();
            // The start is included and the end is not, so a turn starting at 60 belongs to the
            // chapter 60 to 120 and not also to 0 to 60. A turn that runs over a boundary counts
            // wholly in the chapter where it starts.
            if (at < start || at >= end)
                continue;
            ++count;
            words += t.toObject().value(u"words").toDouble();
            seconds += t.toObject().value(u"seconds").toDouble();
        }
        const qint64 n = chapter.value(u"n").toInteger();
        // The pace comes from the summed words and seconds, so long turns weigh more. Turns of 30
        // words in 10 s and 90 words in 50 s give 120 * 60 / 60 = 120, where averaging their own
        // rates would give 144. Turns without any measured length give 0 instead of a division by
        // zero.
        QString line =
            count == 0 ? QStringLiteral("You said little here.")
                       : QStringLiteral("You spoke in %1 turns here, at about %2 words a minute.")
                             .arg(count)
                             .arg(seconds > 0 ? qint64(words * 60 / seconds) : 0);
        if (clipped.contains(n))
            line += QStringLiteral(" Its clip was listened to.");
        lines.append(QJsonObject{{QStringLiteral("chapter"), n}, {QStringLiteral("line"), line}});
    }
    return lines;
}

// Whole seconds, as the voice functions stamp their rows.
QString nowWholeSeconds() {
    // Qt::ISODate leaves out milliseconds, and the UTC time makes the text end in "Z".
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}

}  // namespace

// The registered handlers capture this object's address, so it must stay alive and in place for as
// long as the backend may call them.
VoiceFunctions::VoiceFunctions(LocalBackend& backend) : backend_(backend) {
    backend_.registerFunction(QStringLiteral("voice-moments-analyze"),
                              [this](const FunctionRequest& r) { return analyzeChapters(r); });
    backend_.registerFunction(QStringLiteral("voice-moments-select"),
                              [this](const FunctionRequest& r) { return select(r); });
    backend_.registerFunction(QStringLiteral("voice-analyze"),
                              [this](const FunctionRequest& r) { return analyzeMoments(r); });
}

// Depends on nothing but its two arguments. A measurement missing from the request leaves its key
// out of the result, because QJsonObject drops undefined values; the track flag becomes false
// instead.
QJsonObject VoiceFunctions::voicePart(const QJsonObject& request, const QJsonObject& document) {
    const QJsonObject measurements = request.value(u"measurements").toObject();
    const QJsonObject series = measurements.value(u"series").toObject();
    const DocumentTurns turns(document);
    return {{QStringLiteral("available"), true},
            {QStringLiteral("has_them_track"), measurements.value(u"has_them_track").toBool()},
            {QStringLiteral("frame"), measurements.value(u"frame")},
            {QStringLiteral("floor"), measurements.value(u"floor")},
            {QStringLiteral("series"),
             QJsonObject{{QStringLiteral("you_db"), series.value(u"you_db")},
                         {QStringLiteral("them_db"), series.value(u"them_db")}}},
            {QStringLiteral("chapter_lines"), chapterLines(request, document)},
            {QStringLiteral("markers"), markers(measurements, turns)},
            {QStringLiteral("model"), QStringLiteral("local-voice-1")}};
}

// Accepts the id in any letter case. Once a run is found, each way out of this method removes it
// from running_, so a second call for the same run returns false.
bool VoiceFunctions::finishVoiceMoments(const QString& meetingId) {
    const auto request = running_.constFind(meetingId.toLower());
    if (request == running_.constEnd())
        return false;
    for (const QJsonValue& value : backend_.tables().rows(meetingsTable)) {
        const QJsonObject row = value.toObject();
        if (row.value(u"id").toString().compare(meetingId, Qt::CaseInsensitive) != 0)
            continue;
        // The document is read again here instead of being kept from the start of the run, so
        // other changes made to it in between are preserved. The chapters and turns used for the
        // voice part also come from this copy.
        QJsonObject document = row.value(u"meeting_analysis").toObject();
        // Leaves the loop for the shared ending below, which drops the run and reports false.
        if (document.isEmpty())
            break;
        // Must come before the removal: request is an iterator into running_ and is no longer
        // valid once its entry is gone.
        document.insert(QStringLiteral("voice"), voicePart(*request, document));
        running_.remove(meetingId.toLower());
        // updateRow replaces "meeting_analysis" as a whole, which is why the complete document is
        // passed and not just its voice part.
        return backend_.tables()
            .updateRow(meetingsTable, meetingId, {{QStringLiteral("meeting_analysis"), document}})
            .has_value();
    }
    running_.remove(meetingId.toLower());
    return false;
}

// Checks the meeting, then the shape of the body, then the document's "ran_at". Nothing is written
// or remembered until all three have passed, so a refused request leaves an earlier run as it was.
Response VoiceFunctions::analyzeChapters(const FunctionRequest& request) {
    Response answer;
    const auto row = callersMeeting(backend_, request, QStringLiteral("meetingId"), &answer);
    if (!row)
        return answer;
    const QJsonObject body = request.json.toObject();
    if (!body.value(u"measurements").isObject() || !body.value(u"clips").isArray())
        return failure(400, QStringLiteral("measurements and clips are required"));
    const QJsonValue stored = row->value(u"meeting_analysis");
    QJsonObject document = stored.toObject();
    const QJsonValue current = document.value(u"ran_at"), asked = body.value(u"ran_at");
    // A document with a text "ran_at" needs exactly that text in the request. A document without
    // one accepts only a request that has no text there either. A row with no document object is
    // refused as stale in both cases.
    const bool sameDocument =
        stored.isObject() && (current.isString() ? asked == current : !asked.isString());
    if (!sameDocument)
        return failure(409, QStringLiteral("stale_document"));
    const QString id = row->value(u"id").toString();
    // Replaces any earlier voice part, so old results are not shown while the new run is going on.
    document.insert(QStringLiteral("voice"),
                    QJsonObject{{QStringLiteral("available"), false},
                                {QStringLiteral("reason"), QStringLiteral("analyzing")},
                                {QStringLiteral("started_at"), nowWholeSeconds()}});
    backend_.tables().updateRow(meetingsTable, id,
                                {{QStringLiteral("meeting_analysis"), document}});
    // Both the row and this entry must be in place before finishVoiceMoments, which looks up the
    // one and reads back the other. A new request for the same meeting replaces one still waiting,
    // since the key is the lower-case id.
    running_.insert(id.toLower(), body);
    if (finishAtOnce)
        finishVoiceMoments(id);
    // The answer is the same whether or not the run has already finished; the result itself is
    // found only in the meeting's document.
    return Response::json(200, QJsonObject{{QStringLiteral("status"), QStringLiteral("started")}});
}

Response VoiceFunctions::select(const FunctionRequest& request) {
    Response answer;
    const auto row = callersMeeting(backend_, request, QStringLiteral("meetingId"), &answer);
    if (!row)
        return answer;
    // A preset list is returned as it stands, even when empty, but only after the caller's meeting
    // has been found.
    if (selectedMoments)
        return Response::json(200, QJsonObject{{QStringLiteral("moments"), *selectedMoments}});
    // The user's longest turns, up to seven, in time order: from the document, else the transcript.
    struct Turn {
        double start, end;
        QString text;
    };
    QList<Turn> mine;
    for (const QJsonValue& v :
         row->value(u"meeting_analysis").toObject().value(u"turns").toArray()) {
        const QJsonObject t = v.toObject();
        if (t.value(u"speaker").toString() == u"Me")
            mine.append({t.value(u"start").toDouble(), t.value(u"end").toDouble(),
                         t.value(u"text").toString()});
    }
    // Also reached when the document has turns but none of them is the user's. The transcript may
    // be a plain array or an object with a "segments" array, and its times are named "startTime"
    // and "endTime" where the document has "start" and "end".
    if (mine.isEmpty()) {
        QJsonValue segments = row->value(u"timestamped_transcript");
        if (segments.isObject())
            segments = segments.toObject().value(u"segments");
        for (const QJsonValue& v : segments.toArray()) {
            const QJsonObject s = v.toObject();
            if (s.value(u"speaker").toString() == u"Me")
                mine.append({s.value(u"startTime").toDouble(), s.value(u"endTime").toDouble(),
                             s.value(u"text").toString()});
        }
    }
    // Longest first, so that the cut below keeps the longest turns; the second sort then restores
    // time order. Cutting after the time sort would keep the earliest seven instead. Being stable,
    // the sort lets turns of equal length keep their stored order, which makes the choice
    // repeatable.
    std::stable_sort(mine.begin(), mine.end(), [](const Turn& a, const Turn& b) {
        return a.end - a.start > b.end - b.start;
    });
    if (mine.size() > 7)
        mine.resize(7);
    std::stable_sort(mine.begin(), mine.end(),
                     [](const Turn& a, const Turn& b) { return a.start < b.start; });
    QJsonArray moments;
    for (const Turn& t : mine) {
        // Ids count from 1 in time order, as the size is read before the new entry is added: the
        // first is "moment-1". They are made afresh for each answer and not stored.
        moments.append(QJsonObject{
            {QStringLiteral("id"), QStringLiteral("moment-%1").arg(moments.size() + 1)},
            {QStringLiteral("startTime"), t.start},
            {QStringLiteral("endTime"), t.end},
            {QStringLiteral("title"), QStringLiteral("Your turn at ") + timeLabel(t.start)},
            {QStringLiteral("rationale"), QStringLiteral("One of your longest turns.")},
            {QStringLiteral("transcriptExcerpt"), t.text.left(200)}});
    }
    return Response::json(200, QJsonObject{{QStringLiteral("moments"), moments}});
}

// Only the "async" mode is accepted, yet the work is done before the answer goes out: by the time
// the caller reads "started", the verdict has been handed to the table.
Response VoiceFunctions::analyzeMoments(const FunctionRequest& request) {
    Response answer;
    const auto row = callersMeeting(backend_, request, QStringLiteral("meetingId"), &answer);
    if (!row)
        return answer;
    const QJsonObject body = request.json.toObject();
    if (body.value(u"mode").toString() != u"async")
        return failure(400, QStringLiteral("mode must be \"async\""));
    const QJsonArray moments = body.value(u"moments").toArray(),
                     clips = body.value(u"clips").toArray();
    if (clips.isEmpty())
        return failure(400, QStringLiteral("clips are required"));
    QHash<QString, QJsonObject> byId;
    // Of moments with the same id the last one counts.
    for (const QJsonValue& m : moments)
        byId.insert(m.toObject().value(u"id").toString(), m.toObject());
    QJsonArray feedback;
    // Feedback follows the clips, not the moments: a moment without a clip gets no entry, and one
    // with two clips gets two. A single bad clip refuses the whole request, and nothing has been
    // stored by then.
    for (const QJsonValue& c : clips) {
        const QJsonObject clip = c.toObject();
        const QString id = clip.value(u"momentId").toString();
        // With this option a stray character makes decoding fail; by default Qt skips such
        // characters and would return bytes from damaged text.
        const auto decoded =
            QByteArray::fromBase64Encoding(clip.value(u"audioBase64").toString().toLatin1(),
                                           QByteArray::AbortOnBase64DecodingErrors);
        const QByteArray& wav = decoded.decoded;
        if (!byId.contains(id))
            return failure(400, QStringLiteral("clip of an unknown moment: ") + id);
        // Checks the declared type, the decoding, a minimum of 44 bytes and the RIFF and WAVE
        // marks at offsets 0 and 8. The minimum also keeps the length worked out below from going
        // negative.
        if (clip.value(u"mimeType").toString() != u"audio/wav" || !decoded || wav.size() < 44 ||
            !wav.startsWith("RIFF") || wav.mid(8, 4) != "WAVE")
            return failure(400, QStringLiteral("clip of moment %1 is not a WAV file").arg(id));
        const QJsonObject moment = byId.value(id);
        // Taken from the byte count alone, without reading the format fields of the header: a clip
        // of 96044 bytes gives 96000 / 32000 = 3.0 s.
        const double seconds = double(wav.size() - 44) / 32000.0;
        feedback.append(
            QJsonObject{{QStringLiteral("id"), id},
                        {QStringLiteral("title"), moment.value(u"title")},
                        {QStringLiteral("startTime"), moment.value(u"startTime")},
                        {QStringLiteral("transcriptExcerpt"), moment.value(u"transcriptExcerpt")},
                        {QStringLiteral("rationale"), moment.value(u"rationale")},
                        {QStringLiteral("observation"),
                         QStringLiteral("Listened to %1 s of you here.").arg(oneDecimal(seconds))},
                        {QStringLiteral("suggestion"),
                         QStringLiteral("End the point on a firm, falling note.")},
                        {QStringLiteral("score"), 70}});
    }
    // Apart from the number of moments and their list, the verdict is the same for every meeting.
    // The second dimension carries no "score", so a reader of this object has to cope with its
    // absence.
    const QJsonObject verdict{
        {QStringLiteral("overallScore"), 72},
        {QStringLiteral("overallAssessment"),
         QStringLiteral("Steady and clear, with room to land your points.")},
        {QStringLiteral("momentsSummary"),
         QStringLiteral("%1 moments analysed.").arg(feedback.size())},
        {QStringLiteral("strengths"), QJsonArray{QStringLiteral("An even pace")}},
        {QStringLiteral("areasForImprovement"),
         QJsonArray{QStringLiteral("Ending answers firmly")}},
        {QStringLiteral("dimensions"),
         QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("Pace")},
                                {QStringLiteral("assessment"), QStringLiteral("solid")},
                                {QStringLiteral("score"), 74},
                                {QStringLiteral("summary"), QStringLiteral("Easy to follow.")}},
                    QJsonObject{
                        {QStringLiteral("name"), QStringLiteral("Confidence")},
                        {QStringLiteral("assessment"), QStringLiteral("mixed")},
                        {QStringLiteral("summary"), QStringLiteral("Some answers trailed off.")}}}},
        {QStringLiteral("moments"), feedback}};
    // The verdict and its "ready" status go into one update, so the status is not set ahead of the
    // result it announces.
    backend_.tables().updateRow(
        meetingsTable, row->value(u"id").toString(),
        {{QStringLiteral("voice_analysis"), verdict},
         {QStringLiteral("voice_analysis_status"), QStringLiteral("ready")}});
    return Response::json(200, QJsonObject{{QStringLiteral("status"), QStringLiteral("started")}});
}

}  // namespace tessarine::localbackend
