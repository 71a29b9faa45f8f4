/*
 * Holds the meetings on show and joins them from the backend's rows, the files on this machine,
 * the queued uploads and the demos. Local meetings are listed without transcripts and documents;
 * listedWithoutBulk_ remembers which, and their files supply the rest before one is opened whole
 * or saved. Work that waits on the network or a worker takes a Generation first and checks it
 * after waking, because a sign-in or sign-out makes its result outdated. Changes to published
 * state are made between aboutToChange and a signal of their own. Processing notes and unsaved
 * summaries also go to a recovery store, whose entries are laid over the meetings at each listing.
 */
#include "meetings/MeetingStore.h"

#include <QJsonArray>
#include <QPointer>
#include <QPromise>
#include <QScopeGuard>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <algorithm>
#include <memory>
#include <numeric>
#include <vector>

#include "backend/BackendClient.h"
#include "backend/BackendError.h"
#include "backend/SupabaseConfig.h"
#include "foundation/AsyncTimeout.h"
#include "foundation/BYOKSettings.h"
#include "foundation/Json.h"
#include "foundation/UserDefaults.h"
#include "meetings/ArchiveCache.h"
#include "meetings/MeetingStoreInternal.h"
#include "meetings/PendingMeetingUploads.h"
#include "platform/Analytics.h"
#include "platform/CrashReporter.h"
#include "shared/MeetingValues.h"

namespace tessarine {

namespace meetingstore {

// The error is rethrown to find its type, so the pointer must hold an exception. A cancellation
// can arrive as CancelledError or as a BackendError of kind Cancelled, and both count.
bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError&) {
        return true;
    } catch (const BackendError& e) {
        return e.kind() == BackendErrorKind::Cancelled;
    } catch (...) {
        return false;
    }
}

// A timeout has its own type and is recognised here; every other error is left to couldNotReach()
// to judge.
bool isNetworkOrTimeout(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const AsyncTimeoutError&) {
        return true;
    } catch (...) {
        return couldNotReach(error);
    }
}

// Cancellations are dropped because signing out or closing the store causes them in normal use.
void report(const std::exception_ptr& error) {
    if (!isCancellation(error))
        CrashReporter::captureError(error);
}

}  // namespace meetingstore

using meetingstore::log;

namespace {

// One set for the whole process, shared by all stores. It describes the backend's table and not an
// account, so reset() leaves it alone and a column found missing stays left out after another
// sign-in.
QSet<QString>& missingColumnSet() {
    static QSet<QString> columns;
    return columns;
}

bool isDemo(const Meeting& m) {
    return m.source == demoMeetingSource;
}

}  // namespace

MeetingStore::MeetingStore(BackendClient* client, MeetingStoreServices services, QObject* parent)
    : QObject(parent),
      client_(client ? client : &SupabaseConfig::client()),
      services_(std::move(services)) {
    // Time is read through this replaceable function, so whatever uses now() follows a clock put
    // in its place.
    clock = [] { return QDateTime::currentDateTimeUtc(); };
    // A result that arrives after the account changed belongs to the earlier sign-in.
    connect(&client_->auth(), &AuthClient::authStateChanged, this, [this](AuthChangeEvent event) {
        // Signing out empties the list at once. Signing in only ends the earlier work and leaves
        // the list standing until the next listing replaces it.
        if (event == AuthChangeEvent::SignedOut || event == AuthChangeEvent::UserDeleted) {
            reset();
        } else if (event == AuthChangeEvent::SignedIn) {
            endSignIn();
        }
    });
}

// Requests were handed this source's token, so cancelling tells them that nobody waits for their
// result any more.
MeetingStore::~MeetingStore() {
    generationSource_.cancel();
}

const QSet<QString>& MeetingStore::missingColumns() {
    return missingColumnSet();
}

void MeetingStore::forgetMissingColumnsForTesting() {
    missingColumnSet().clear();
}

// Keeps the given order: asked for a, b and c with b known to be missing, it returns "a,c".
QString MeetingStore::availableColumns(const QStringList& columns) {
    QStringList kept;
    for (const QString& c : columns) {
        if (!missingColumnSet().contains(c))
            kept.append(c);
    }
    return kept.join(u',');
}

// Returns a copy, so later changes to the list do not show in it; to change the listed meeting
// itself, use modifyMeeting().
std::optional<Meeting> MeetingStore::meeting(const QUuid& id) const {
    for (const Meeting& m : meetings_) {
        if (m.id == id)
            return m;
    }
    return std::nullopt;
}

QDateTime MeetingStore::now() const {
    return clock();
}

// The old source is cancelled before it is replaced: work under way holds the old token and must
// see it cancelled, while work started afterwards needs one that is not.
void MeetingStore::endSignIn() {
    generationSource_.cancel();
    generationSource_ = CancellationSource();
}

// The sign-in is ended first, so that anything set off by the signals of the setters below already
// runs under the new token.
void MeetingStore::reset() {
    endSignIn();
    awaitingUpload_.clear();
    setMeetings({});
    setErrorMessage(std::nullopt);
}

std::optional<QUuid> MeetingStore::signedInUserIdNow() const {
    return client_->auth().currentUserId();
}

QCoro::Task<std::optional<QUuid>> MeetingStore::signedInUserId() {
    // The session held locally is enough to own a row; asking the network first would lose a
    // recording whenever the connection is down.
    if (auto id = signedInUserIdNow())
        co_return id;
    // A failure to get a session is answered like having no user, so callers need no handler of
    // their own; loadMeetings() then skips the pruning and the queued uploads.
    try {
        const AuthSession session = co_await client_->auth().session();
        co_return session.user.id;
    } catch (...) {
        co_return std::nullopt;
    }
}

// --- published state -------------------------------------------------------------------------

void MeetingStore::setMeetings(QList<Meeting> meetings) {
    // Listeners hear aboutToChange while the old value still stands and the specific signal once
    // the new one is in place. The other setters keep the same order.
    emit aboutToChange();
    meetings_ = std::move(meetings);
    // Only meetings still listed can be listed without their bulk.
    QSet<QUuid> listed;
    // With A and B marked and a new list of B and C, only B stays marked. Newly read local
    // meetings must therefore be marked before their list is set, or they would pass for whole
    // ones.
    for (const Meeting& m : std::as_const(meetings_))
        if (listedWithoutBulk_.contains(m.id))
            listed.insert(m.id);
    listedWithoutBulk_ = std::move(listed);
    emit meetingsChanged();
}

MeetingDecodeOptions MeetingStore::listingDecodeOptions() {
    MeetingDecodeOptions options;
    // The rows count the chapters' verdicts, and the store reads the chapter analysis when it
    // decides what to run next; nothing on the list reads the transcript, segment texts, ids or
    // word times, or the insights and voice documents. (The list's search reads the transcripts
    // from the files on its own, off the main thread.)
    options.plainTranscript = false;
    options.segmentIds = false;
    options.segmentWords = false;
    options.segmentText = [](std::string_view) { return false; };
    options.documentMembers = QStringList();
    options.wholeChapterAnalysis = true;
    return options;
}

// Fills the bulky fields from the file, but with `listed` given only those the caller has not
// touched. If the listed transcript is empty and the caller set "Hello", the two differ and
// "Hello" stays, while insights equal to the listed ones are taken from the file. A null `listed`
// takes every bulky field from the file.
void MeetingStore::restoreBulk(Meeting& meeting, const Meeting& file, const Meeting* listed) {
    const auto unchanged = [&](auto member) {
        return !listed || meeting.*member == listed->*member;
    };
    if (unchanged(&Meeting::timestampedTranscript))
        meeting.timestampedTranscript = file.timestampedTranscript;
    if (unchanged(&Meeting::transcript))
        meeting.transcript = file.transcript;
    if (unchanged(&Meeting::insights))
        meeting.insights = file.insights;
    if (unchanged(&Meeting::voiceAnalysis))
        meeting.voiceAnalysis = file.voiceAnalysis;
    if (unchanged(&Meeting::meetingAnalysis))
        meeting.meetingAnalysis = file.meetingAnalysis;
}

// Meant for a meeting about to be written to its file: the listed copy has no transcript or
// documents, and saving it as it stands would erase them there. The file is read on the calling
// thread.
Meeting MeetingStore::withBulkRestored(Meeting meeting) const {
    if (!listedWithoutBulk_.contains(meeting.id))
        return meeting;
    const std::optional<Meeting> file = LocalMeetingRepository::load(meeting.id);
    if (!file)
        return meeting;  // the file is gone: nothing more to restore
    const std::optional<Meeting> listed = this->meeting(meeting.id);
    restoreBulk(meeting, *file, listed ? &*listed : nullptr);
    return meeting;
}

QCoro::Task<std::optional<Meeting>> MeetingStore::wholeMeeting(QUuid meetingId) {
    std::optional<Meeting> listed = meeting(meetingId);
    // A meeting that is not marked is already whole and is returned without touching the disk; an
    // unknown id gives nullopt.
    if (!listed || !listedWithoutBulk_.contains(meetingId))
        co_return listed;
    const Generation gen = generation();
    const std::optional<Meeting> file =
        co_await QtConcurrent::run([meetingId] { return LocalMeetingRepository::load(meetingId); });
    // The store or the sign-in may have ended during the read, so this check comes before any
    // member is used again.
    if (isGone(gen))
        co_return std::nullopt;
    // The list's copy holds the latest state (processing notes laid over from the recovery
    // file); the file brings the bulk.
    std::optional<Meeting> now = meeting(meetingId);
    // The meeting is looked up again because it may have been removed or changed while the file
    // was read.
    if (!now)
        co_return std::nullopt;
    // The mark is checked a second time: if the whole meeting was listed meanwhile, its copy is
    // the newer one and the file must not overwrite it. An unreadable file leaves the listed copy
    // as it is, without its bulk.
    if (file && listedWithoutBulk_.contains(meetingId))
        restoreBulk(*now, *file, nullptr);
    co_return now;
}

// Changes the listed meeting in place and returns false, without a signal, when the id is not
// listed. The reference points into the list, so neither `change` nor a listener of aboutToChange
// may replace the list. Returning right after the last signal keeps the loop from running on over
// a list that a listener has replaced.
bool MeetingStore::modifyMeeting(const QUuid& id, const std::function<void(Meeting&)>& change) {
    for (Meeting& m : meetings_) {
        if (m.id == id) {
            emit aboutToChange();
            change(m);
            emit meetingsChanged();
            return true;
        }
    }
    return false;
}

void MeetingStore::setIsLoading(bool value) {
    // An unchanged value sends no signal, unlike setErrorMessage(), which announces the same text
    // again.
    if (isLoading_ == value)
        return;
    emit aboutToChange();
    isLoading_ = value;
    emit isLoadingChanged();
}

void MeetingStore::setErrorMessage(const std::optional<QString>& text) {
    emit aboutToChange();
    errorMessage_ = text;
    emit errorMessageChanged();
}

void MeetingStore::appendStreamingSummary(const QUuid& id, const QString& text) {
    emit aboutToChange();
    // The first piece creates the entry, so "Hel" followed by "lo" gives "Hello" without any
    // preparation.
    streamingSummaries_[id].append(text);
    emit streamingSummariesChanged();
}

void MeetingStore::setStreamingSummary(const QUuid& id, const std::optional<QString>& text) {
    emit aboutToChange();
    // An empty text still keeps an entry for the meeting; only nullopt removes it.
    if (text) {
        streamingSummaries_.insert(id, *text);
    } else {
        streamingSummaries_.remove(id);
    }
    emit streamingSummariesChanged();
}

void MeetingStore::setVoiceInFlight(const QSet<QUuid>& ids) {
    changeInFlight([&] { voiceInFlight_ = ids; });
}

// The change runs before this returns, so it may capture locals by reference, and it can alter
// several sets under one pair of signals. The two functions below work the same way.
void MeetingStore::changeInFlight(const std::function<void()>& change) {
    emit aboutToChange();
    change();
    emit inFlightChanged();
}

void MeetingStore::changeAnalysisErrors(const std::function<void()>& change) {
    emit aboutToChange();
    change();
    emit analysisErrorsChanged();
}

void MeetingStore::changeDocuments(const std::function<void()>& change) {
    emit aboutToChange();
    change();
    emit analysisDocumentsChanged();
}

void MeetingStore::sortNewestFirst(QList<Meeting>& list) {
    // The comparison is strict, so meetings of the same time count as in order, and the stable
    // sort below keeps them in the order they came in.
    const auto newer = [](const Meeting& a, const Meeting& b) { return a.createdAt > b.createdAt; };
    if (std::is_sorted(list.cbegin(), list.cend(), newer))
        return;
    // The order is found over positions and each meeting then moved once: sorting the meetings
    // themselves moved thousands of them many times over on the main thread.
    std::vector<qsizetype> order(size_t(list.size()));
    // For creation times 3, 9 and 5 the positions start as 0, 1, 2 and end as 1, 2, 0, which reads
    // the times out as 9, 5, 3.
    std::iota(order.begin(), order.end(), qsizetype(0));
    const Meeting* meetings = list.constData();
    std::stable_sort(order.begin(), order.end(),
                     [&](qsizetype a, qsizetype b) { return newer(meetings[a], meetings[b]); });
    QList<Meeting> sorted;
    sorted.reserve(list.size());
    // Each position occurs once, so no meeting is moved from twice. The moves must wait until the
    // sort is finished, because its comparison reads the meetings in their old places.
    for (qsizetype i : order)
        sorted.append(std::move(list[i]));
    list = std::move(sorted);
}

// --- settings --------------------------------------------------------------------------------

bool MeetingStore::isChapteredPageEnabled() {
    // The page is on unless the setting clearly says otherwise: false or 0 turns it off, while a
    // missing value, a text or a number such as 2 leaves it on.
    const QVariant value = UserDefaults::standard().value(QStringLiteral("chapteredMeetingPage"));
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int) {
        const qint64 n = value.toLongLong();
        if (n == 0 || n == 1)
            return n == 1;
    }
    return true;
}

namespace {

// Unicode ranges of kana, Chinese characters and Thai, which are written without spaces between
// words. Counting words by whitespace says little about the length of such text, so these
// characters are counted one by one.
bool isUnspaced(char32_t c) {
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0x0E00 && c <= 0x0E7F);
}

bool isWhitespace(char32_t c) {
    if (c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x85)
        return true;
    return QChar::isSpace(c);
}

}  // namespace

// Counts words and unspaced characters only until one limit is reached, so a long transcript is
// not walked to its end. The results therefore mean "at least this many" once a limit is met, and
// are exact below it.
MeetingStore::WordCounts MeetingStore::countTranscriptWords(const Meeting& meeting,
                                                            qint64 wordLimit,
                                                            qint64 unspacedLimit) {
    QStringList texts;
    // The segments are used only when the plain transcript is empty; counting both would count the
    // same speech twice.
    if (!meeting.transcript.isEmpty()) {
        texts.append(meeting.transcript);
    } else if (meeting.timestampedTranscript) {
        for (const TranscriptSegment& s : *meeting.timestampedTranscript)
            texts.append(s.text);
    }
    WordCounts counts;
    for (const QString& text : texts) {
        // Each text starts outside a word, so the last word of one segment and the first of the
        // next are counted as two.
        bool inWord = false;
        // Whole code points are walked, so a character stored as a surrogate pair counts once.
        for (char32_t c : text.toUcs4()) {
            if (isWhitespace(c)) {
                inWord = false;
                continue;
            }
            // An unspaced character also takes part in the word count: "hi", a space and three
            // kana give 2 words and 3 unspaced characters.
            if (isUnspaced(c))
                ++counts.unspaced;
            if (!inWord)
                ++counts.words;
            if (counts.words >= wordLimit || counts.unspaced >= unspacedLimit)
                return counts;
            inWord = true;
        }
    }
    return counts;
}

// The cheap checks come first and the walk through the transcript last. The meeting must be
// neither local nor a demo, have a transcript and carry no processing note.
bool MeetingStore::usesChapteredPage(const Meeting& meeting) {
    if (!isChapteredPageEnabled())
        return false;
    if (LocalMeetingRepository::isLocalMeeting(meeting))
        return false;
    if (isDemo(meeting))
        return false;
    if (!meeting.hasTranscript())
        return false;
    if (meeting.processingNote)
        return false;
    const WordCounts c = countTranscriptWords(meeting, 150, 400);
    // 149 spaced words are too few and 150 are enough. 400 kana in one run make a single word but
    // pass on the unspaced count. Zero words pass too: hasTranscript() held, so having nothing to
    // count is not taken as a short meeting.
    return c.unspaced >= 400 || c.words >= 150 || c.words == 0;
}

// The provider setting is read only for a local meeting; every other meeting gets the fixed pair.
QVariantMap MeetingStore::analysisEventProperties(const Meeting& meeting) {
    if (!LocalMeetingRepository::isLocalMeeting(meeting)) {
        return {{QStringLiteral("mode"), QStringLiteral("cloud")},
                {QStringLiteral("provider"), QStringLiteral("tessarine")}};
    }
    return {{QStringLiteral("mode"), QStringLiteral("private")},
            {QStringLiteral("provider"), toString(BYOKSettings::provider())}};
}

// --- listing ---------------------------------------------------------------------------------

QCoro::Task<QList<Meeting>> MeetingStore::fetchMeetings() {
    // Makes at most four requests: the first and three retries, each leaving out one more column
    // that the backend was found not to have.
    int retries = 0;
    while (true) {
        std::exception_ptr failure;
        try {
            const QJsonValue rows = co_await client_->from(table)
                                        .select(MeetingColumns::selectColumns(missingColumnSet()))
                                        .order(QStringLiteral("created_at"), false, false)
                                        .execute(generation().token);
            QList<Meeting> meetings;
            for (const QJsonValue& row : rows.toArray()) {
                meetings.append(Meeting::fromJson(row.toObject(), MeetingDateStyle::Backend));
            }
            co_return meetings;
        } catch (...) {
            failure = std::current_exception();
        }
        if (retries >= 3)
            std::rethrow_exception(failure);
        const QString text = describe(failure);
        std::optional<QString> missing;
        // The missing column is found by looking for its name in the error's text. Columns already
        // left out are skipped, so each retry drops a different one.
        for (const QString& column : MeetingColumns::analysisColumns()) {
            if (missingColumnSet().contains(column))
                continue;
            if (text.contains(column)) {
                missing = column;
                break;
            }
        }
        // An error that names no optional column, such as a lost connection, is passed on at once
        // and not retried.
        if (!missing)
            std::rethrow_exception(failure);
        log(QStringLiteral("No ") + *missing + QStringLiteral(" column yet; listing without it"));
        // Remembered beyond this call, so later listings and the document fetch leave the column
        // out from their first request.
        missingColumnSet().insert(*missing);
        ++retries;
    }
}

QCoro::Task<> MeetingStore::loadMeetings() {
    // The reads go on when the store is gone (a window closed mid-listing): every wake-up
    // below first asks whether it still exists.
    const QPointer<MeetingStore> self(this);
    const Generation gen = generation();
    // Numbers the listings, so that an older one still running does not show its first batch once
    // a newer one has begun.
    const quint64 listing = ++listings_;
    setIsLoading(true);
    setErrorMessage(std::nullopt);
    // Document fetches that failed for a passing reason may be tried again after each new listing.
    changeDocuments([this] { analysisLoadTransientFailure_.clear(); });

    // Decoded off the main thread, which meanwhile keeps drawing and fetches the backend's rows;
    // the reading task sits on the decode pool too, leaving the global pool to the renderer.
    // Files unchanged since the last listing are not decoded again, and a long listing decodes
    // the newest meetings first, so that an empty list shows its top while the rest decodes.
    // What it reads comes back behind pointers: a shared QList would be copied whole, meeting by
    // meeting, at its first change on the main thread.
    using Early = LocalMeetingRepository::EarlyValues<Meeting>;
    const auto early = std::make_shared<QPromise<std::shared_ptr<Early>>>();
    early->start();
    const QFuture<std::shared_ptr<Early>> firstBatch = early->future();
    const QFuture<std::shared_ptr<QList<Meeting>>> archiveRead =
        QtConcurrent::run(LocalMeetingRepository::detail::decodePool(), [early] {
            static LocalMeetingRepository::ArchiveCache<Meeting> kept(
                listingDecodeOptions(), [](Meeting&& m, const QString&) { return std::move(m); });
            // The first batch is always answered, with nothing when the read went in one piece.
            bool answered = false;
            const auto answer = [&](std::shared_ptr<Early> values) {
                if (std::exchange(answered, true))
                    return;
                early->addResult(std::move(values));
                early->finish();
            };
            // Runs on every way out, including when load() throws. The coroutine itself keeps the
            // promise alive, so without an answer its wait on the first batch would not end.
            const auto settle = qScopeGuard([&] { answer(nullptr); });
            return std::make_shared<QList<Meeting>>(
                kept.load({listingFirstBatch, listingInBatchesFrom, [&](Early values) {
                               answer(std::make_shared<Early>(std::move(values)));
                           }}));
        });
    const QDateTime loadStart = now();

    std::exception_ptr failure;
    QList<Meeting> rows;
    // Writes with a higher number happen after the rows are requested, so the reply may not
    // contain them; keepingWritesSince() compares against this value.
    const quint64 readFrom = writeEpoch_;
    try {
        rows = co_await fetchMeetings();
    } catch (...) {
        // The error is kept and not handled here, because the meetings on this machine are still
        // to be listed without the backend, and a coroutine cannot wait inside a handler.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!isCurrent(gen)) {  // the list now belongs to another sign-in
        co_await archiveRead;
        if (self)
            setIsLoading(false);
        co_return;
    }

    // Pruning below keeps the entries of every fetched row, so one read serves the whole list.
    const ProcessingRecoveryStore::Entries recovery = ProcessingRecoveryStore::loadAll();
    const QList<Meeting> demos = services_.demoMeetings();
    // Needed after a failed fetch, to tell the demos already on show from the backend's meetings.
    QSet<QUuid> demoIds;
    for (const Meeting& m : demos)
        demoIds.insert(m.id);
    // The demos, then this machine's meetings with their recovered processing state, then
    // `tail`. Thousands of meetings: they are never copied, and without demos in front they stay
    // in the list they came in.
    const auto joined = [](const QList<Meeting>& demos, QList<Meeting>&& local,
                           const ProcessingRecoveryStore::Entries& recovery,
                           QList<Meeting>&& tail) {
        QList<Meeting> out;
        if (demos.isEmpty()) {
            out = std::move(local);
            if (!tail.isEmpty())
                out.reserve(out.size() + tail.size());
        } else {
            out.reserve(demos.size() + local.size() + tail.size());
            out.append(demos);
            for (Meeting& m : local)
                out.append(std::move(m));
        }
        if (!recovery.isEmpty()) {
            // The loop starts behind the demos and runs before the tail is added, so it reaches
            // only the local meetings: with 2 demos and 5 local meetings, positions 2 to 6.
            // Fetched rows get their recovery state before they are handed in.
            for (qsizetype i = demos.size(); i < out.size(); ++i)
                out[i] = applyingProcessingRecovery(std::move(out[i]), recovery);
        }
        for (Meeting& m : tail)
            out.append(std::move(m));
        return out;
    };
    // The whole list is joined and sorted on the archive's threads, while the window goes on
    // drawing: on the main thread that held it for several frames.
    const auto joinedAndSorted = [&](QList<Meeting>&& local, QList<Meeting>&& tail) {
        // The marks are set here, on the store's own thread and before the list is moved away, so
        // they are in place when setMeetings() decides which to keep.
        for (const Meeting& m : std::as_const(local))
            listedWithoutBulk_.insert(m.id);
        // The task owns all it works on, by copy or by move, so it can finish even if the store
        // and this coroutine's locals are gone.
        return QtConcurrent::run(
            LocalMeetingRepository::detail::decodePool(),
            [joined, demos, recovery, local = std::move(local), tail = std::move(tail)]() mutable {
                QList<Meeting> list = joined(demos, std::move(local), recovery, std::move(tail));
                sortNewestFirst(list);
                return list;
            });
    };

    // The newest meetings while the rest decodes: only into an empty list (a list on show stays
    // whole until the new one replaces it), and only for the latest listing of this sign-in.
    // They are the top of the whole list, since every meeting still to come is older.
    if (const std::shared_ptr<Early> first = co_await firstBatch;
        first && self && isCurrent(gen) && listing == listings_ && meetings_.isEmpty()) {
        // A few dozen meetings: joined here.
        QList<Meeting> fetched;
        if (!failure) {
            // The rows are copied here and not moved, because the full list below still needs all
            // of them.
            for (const Meeting& row : std::as_const(rows))
                fetched.append(applyingProcessingRecovery(row, recovery));
        }
        for (const Meeting& m : std::as_const(first->values))
            listedWithoutBulk_.insert(m.id);
        QList<Meeting> top = joined(demos, std::move(first->values), recovery, std::move(fetched));
        sortNewestFirst(top);
        // Meetings not newer than the bound are cut, since undecoded ones may belong among them.
        // With local meetings at 9 and 7, the rest at or before 6 and fetched rows at 8 and 5, the
        // list 9, 8, 7, 5 is shown without the 5. The cut relies on the list being sorted.
        if (const auto bound = first->restCreatedAtOrBefore) {
            top.erase(std::find_if(top.begin(), top.end(),
                                   [&](const Meeting& m) { return !(m.createdAt > *bound); }),
                      top.end());
        }
        setMeetings(std::move(top));
    }
    const std::shared_ptr<QList<Meeting>> archive = co_await archiveRead;
    // After each wait the store's existence is checked first, because isCurrent() already needs
    // the store, and then whether the sign-in is still the same.
    if (!self)
        co_return;
    if (!isCurrent(gen)) {
        setIsLoading(false);
        co_return;
    }
    QList<Meeting>& local = *archive;

    // What joins the archive: the fetched rows, or after a failed fetch the backend's meetings
    // already listed.
    QList<Meeting> tail;
    qsizetype fetchedCount = 0;
    if (!failure) {
        std::optional<QUuid> userId;
        // The first row names the account without another question; only an empty reply has to ask
        // for it, which can mean one more wait and so the same two checks again.
        if (!rows.isEmpty()) {
            userId = rows.first().userId;
        } else {
            userId = co_await signedInUserId();
            if (!self)
                co_return;
            if (!isCurrent(gen)) {
                setIsLoading(false);
                co_return;
            }
        }
        // A reply that reaches the cap may have been cut off, so a meeting absent from it may
        // still exist. Pruning then would drop the recovery entries of meetings beyond the cap.
        if (userId && rows.size() < listingRowCap) {
            QSet<QUuid> ids;
            for (const Meeting& m : rows)
                ids.insert(m.id);
            ProcessingRecoveryStore::prune(ids, *userId, loadStart);
        }
        // The order matters: recovery state goes on first, then the writes made since the request,
        // so a summary edited meanwhile wins over a pending one. Reconciling comes last and
        // decides on the finished row whether a document can be carried over.
        for (Meeting& row : rows)
            row = reconcileFetchedMeeting(
                keepingWritesSince(applyingProcessingRecovery(std::move(row), recovery), readFrom));
        // Counted before the queued uploads join the rows, because only rows from the backend may
        // be compared with the cap further down.
        fetchedCount = rows.size();
        // The meetings queued on this computer for this account join the list until they are sent.
        QSet<QUuid> fetchedIds;
        for (const Meeting& row : std::as_const(rows))
            fetchedIds.insert(row.id);
        awaitingUpload_.clear();
        if (userId && !PendingMeetingUploads::isEmpty()) {
            for (Meeting& m : PendingMeetingUploads::loadAll()) {
                // Uploads of another account stay out of this list, and one whose row was fetched
                // has already arrived and would appear twice.
                if (m.userId != *userId || fetchedIds.contains(m.id))
                    continue;
                awaitingUpload_.insert(m.id);
                rows.append(std::move(m));
            }
        }
        tail = std::move(rows);
    } else {
        lastFetchSucceeded_ = false;
        // Private mode lists its own meetings without the backend, so a failed fetch shows no
        // error there; a cancelled one shows none in either mode.
        if (!LocalAISettings::isPrivateMode() && !meetingstore::isCancellation(failure)) {
            meetingstore::report(failure);
            setErrorMessage(describe(failure));
        }
        for (const Meeting& m : std::as_const(meetings_)) {
            // Only the backend's meetings are carried over from the old list. Local ones and demos
            // are joined in afresh, and keeping them here as well would list them twice.
            if (!LocalMeetingRepository::isLocalMeeting(m) && !demoIds.contains(m.id))
                tail.append(m);
        }
    }
    QList<Meeting> list = co_await joinedAndSorted(std::move(local), std::move(tail));
    if (!self)
        co_return;
    if (!isCurrent(gen)) {
        setIsLoading(false);
        co_return;
    }
    setMeetings(std::move(list));
    markLocalInsightsInFlight();
    if (!failure) {
        // A reply that fills the cap does not count as a complete fetch.
        lastFetchSucceeded_ = fetchedCount < listingRowCap;
        // Started but not awaited, so the listing does not stay in its loading state while
        // recordings download.
        services_.ensureDemoAudio();
    }
    setIsLoading(false);
}

// Settles a race between a write and a listing that was already reading. With `readFrom` at 7, a
// meeting written as number 8 keeps its listed title, notes, transcript and other written fields,
// while one written as number 7 takes the fetched row whole. An id without a recorded write reads
// as 0 and so takes the row. Statuses and analysis come from the row in both cases.
Meeting MeetingStore::keepingWritesSince(Meeting fetched, quint64 readFrom) const {
    if (writtenAt_.value(fetched.id) <= readFrom)
        return fetched;
    const std::optional<Meeting> listed = meeting(fetched.id);
    if (!listed)
        return fetched;
    fetched.title = listed->title;
    fetched.notes = listed->notes;
    fetched.summary = listed->summary;
    fetched.transcript = listed->transcript;
    fetched.timestampedTranscript = listed->timestampedTranscript;
    fetched.manualPersonEmails = listed->manualPersonEmails;
    fetched.jobId = listed->jobId;
    fetched.audioFileName = listed->audioFileName;
    fetched.micAudioFileName = listed->micAudioFileName;
    return fetched;
}

// Carries a document already loaded over to a fetched row that came without one, so that an open
// page does not lose it at each listing.
Meeting MeetingStore::reconcileFetchedMeeting(Meeting fetched) {
    // A row that brings its own document needs nothing, and a pending analysis must not get the
    // old document back.
    if (fetched.meetingAnalysis || fetched.analysisStatus == InsightsStatus::Pending)
        return fetched;
    const auto existing = meeting(fetched.id);
    if (!existing || !existing->meetingAnalysis)
        return fetched;
    // A different version means the loaded document belongs to another analysis. Two absent
    // versions count as equal.
    if (existing->analysisVersion != fetched.analysisVersion)
        return fetched;
    fetched.meetingAnalysis = existing->meetingAnalysis;
    // The carried document is shown at once and, if the row is newer than it, replaced in the
    // background; the listing does not wait for that fetch.
    if (shouldLoadAnalysisDocument(fetched))
        fetchAnalysisDocument(fetched.id);
    return fetched;
}

// --- analysis documents ----------------------------------------------------------------------

QCoro::Task<> MeetingStore::fetchAnalysisDocument(QUuid meetingId) {
    // One fetch per meeting at a time. The mark is set before the first wait, so a second call
    // made during the request returns here.
    if (analysisLoading_.contains(meetingId))
        co_return;
    const auto listed = meeting(meetingId);
    if (!listed || LocalMeetingRepository::isLocalMeeting(*listed) || isDemo(*listed))
        co_return;
    const Generation gen = generation();
    changeDocuments([&] { analysisLoading_.insert(meetingId); });

    const QString columns =
        availableColumns({QStringLiteral("meeting_analysis"), QStringLiteral("analysis_status"),
                          QStringLiteral("analysis_version"), QStringLiteral("updated_at"),
                          QStringLiteral("analysis_summary"), QStringLiteral("meeting_type"),
                          QStringLiteral("meeting_role")});
    std::exception_ptr failure;
    std::optional<DocumentRow> row;
    try {
        const QJsonValue reply = co_await client_->from(table)
                                     .select(columns)
                                     .eq(QStringLiteral("id"), meetingId)
                                     .single()
                                     .execute(gen.token);
        // Turned into a decoding error so that an odd reply takes the same path as a failed
        // request.
        if (!reply.isObject())
            throw BackendError::decoding(QStringLiteral("the document row is not an object"));
        row = DocumentRow::fromJson(reply.toObject());
    } catch (...) {
        failure = std::current_exception();
    }

    // An outdated reply is dropped, but the loading mark must still go, or this meeting could not
    // be fetched again. When the store is gone there is nothing left to update.
    if (!isCurrent(gen)) {
        if (!isGone(gen))
            changeDocuments([&] { analysisLoading_.remove(meetingId); });
        co_return;
    }
    if (row) {
        const bool listedNow = meeting(meetingId).has_value();
        // While a chapter analysis runs, the reply is ignored, because it could lay the state from
        // before the run over the one the run is setting.
        if (listedNow && !chapterInFlight_.contains(meetingId)) {
            if (row->meetingAnalysis) {
                // A type changed since the last chapter run is newer than the one in the reply, so
                // it is kept together with the role.
                const bool classify =
                    row->hasClassification && !meetingTypeChangedSinceChapterRun(meetingId);
                QDateTime updated;
                modifyMeeting(meetingId, [&](Meeting& m) {
                    m.meetingAnalysis = row->meetingAnalysis;
                    if (row->analysisStatus) {
                        // A status text this program does not know is read as pending.
                        m.analysisStatus = insightsStatusFromString(*row->analysisStatus)
                                               .value_or(InsightsStatus::Pending);
                    }
                    // The version is replaced even by an absent one, since it must describe the
                    // document just stored; the summary and the time keep their old values when
                    // the reply has none.
                    m.analysisVersion = row->analysisVersion;
                    if (row->analysisSummary)
                        m.analysisSummary = row->analysisSummary;
                    if (row->updatedAt)
                        m.updatedAt = *row->updatedAt;
                    if (classify) {
                        m.meetingType = row->meetingType;
                        m.meetingRole = row->meetingRole;
                    }
                    // Taken after the time was updated, so the recorded fetch time equals the
                    // meeting's own and the document counts as fresh. Fetched at 10:00, it becomes
                    // stale when a later row says 10:05.
                    updated = m.updatedAt;
                });
                changeDocuments([&] {
                    analysisLoadFailed_.remove(meetingId);
                    analysisLoadTransientFailure_.remove(meetingId);
                    analysisDocumentFetchedAt_.insert(meetingId, updated);
                });
                startVoiceMoments(meetingId);
            } else {
                // The row was readable but held no document. The meeting's time is noted, so the
                // fetch is not repeated until the meeting changes. An older document still on show
                // is recorded as fetched at the row's time; otherwise it would stay stale and be
                // requested over and over.
                const Meeting current = *meeting(meetingId);
                changeDocuments([&] {
                    analysisLoadFailed_.insert(meetingId, current.updatedAt);
                    if (current.meetingAnalysis) {
                        analysisDocumentFetchedAt_.insert(
                            meetingId, row->updatedAt.value_or(current.updatedAt));
                    }
                });
            }
        }
    } else if (!meetingstore::isCancellation(failure) && !gen.token.isCancelled()) {
        log(QStringLiteral("Analysis document fetch failed: ") + describe(failure));
        meetingstore::report(failure);
        // Blocks further attempts until the next listing or clearTransientAnalysisFailure(), so a
        // lost connection does not cause a run of requests.
        changeDocuments([&] { analysisLoadTransientFailure_.insert(meetingId); });
    }
    changeDocuments([&] { analysisLoading_.remove(meetingId); });
}

// Only a finished analysis can have a stale document. While a chapter or voice run is in flight
// the answer is no, as its result is still to come, and without a recorded fetch time there is
// nothing to compare with.
bool MeetingStore::isAnalysisDocumentStale(const Meeting& m) const {
    if (!m.meetingAnalysis || m.analysisStatus != InsightsStatus::Ready)
        return false;
    if (chapterInFlight_.contains(m.id) || voiceInFlight_.contains(m.id))
        return false;
    const auto it = analysisDocumentFetchedAt_.constFind(m.id);
    if (it == analysisDocumentFetchedAt_.constEnd())
        return false;
    return m.updatedAt > *it;
}

bool MeetingStore::shouldLoadAnalysisDocument(const Meeting& m) const {
    if (!isChapteredPageEnabled())
        return false;
    if (LocalMeetingRepository::isLocalMeeting(m) || isDemo(m))
        return false;
    if (analysisLoadTransientFailure_.contains(m.id))
        return false;
    // A loaded document is judged by its age alone; the checks below are for meetings that have
    // none.
    if (m.meetingAnalysis)
        return isAnalysisDocumentStale(m);
    // A version without a ready status still allows the fetch, as the version points to an
    // analysis made earlier.
    if (m.analysisStatus != InsightsStatus::Ready && !m.analysisVersion)
        return false;
    const auto it = analysisLoadFailed_.constFind(m.id);
    if (it == analysisLoadFailed_.constEnd())
        return true;
    // If the last fetch found no document at 10:00, a meeting still dated 10:00 is not asked for
    // again, but one now dated 10:05 is.
    return *it != m.updatedAt;
}

void MeetingStore::clearTransientAnalysisFailure(const QUuid& meetingId) {
    changeDocuments([&] { analysisLoadTransientFailure_.remove(meetingId); });
}

// Without a recorded change the reply's type may be used. A change with no known run start wins,
// and so does one at the very moment the run started.
bool MeetingStore::meetingTypeChangedSinceChapterRun(const QUuid& meetingId) const {
    const auto changed = meetingTypeChangedAt_.constFind(meetingId);
    if (changed == meetingTypeChangedAt_.constEnd())
        return false;
    const auto started = chapterRunStartedAt_.constFind(meetingId);
    if (started == chapterRunStartedAt_.constEnd())
        return true;
    return *changed >= *started;
}

// True for a run marked as analyzing that this store is not itself waiting for and that has gone
// without an update for longer than the limit. The limit is in seconds and compared in
// milliseconds: for 2 seconds, 2000 is not yet stale and 2001 is.
bool MeetingStore::isChapterAnalysisStale(const Meeting& m, const QDateTime& at) const {
    return m.analysisStatus == InsightsStatus::Analyzing && !chapterInFlight_.contains(m.id) &&
           m.updatedAt.msecsTo(at) > static_cast<qint64>(chapterStallSeconds * 1000);
}

// --- processing notes ------------------------------------------------------------------------

void MeetingStore::keepPendingSummary(const QString& summary, const QUuid& meetingId) {
    // Stored before it is shown, and stored even if the meeting is not listed; the next listing
    // lays it over the meeting again through applyingProcessingRecovery().
    ProcessingRecoveryStore::setPendingSummary(summary, meetingId);
    modifyMeeting(meetingId, [&](Meeting& m) { m.summary = summary; });
}

// Gives nullopt both for a meeting without an entry and for an entry that holds no summary.
std::optional<QString> MeetingStore::processingRecovery(const QUuid& meetingId) const {
    const auto entries = ProcessingRecoveryStore::loadAll();
    const auto it = entries.constFind(json::uuidString(meetingId));
    if (it == entries.constEnd())
        return std::nullopt;
    return it->pendingSummary;
}

// Only the stored copy goes; the summary in the list stays as it is.
void MeetingStore::clearPendingSummary(const QUuid& meetingId) {
    ProcessingRecoveryStore::setPendingSummary(std::nullopt, meetingId);
}

// Reads all stored entries at each call, so code that walks many meetings should load them once
// and use the overload below.
Meeting MeetingStore::applyingProcessingRecovery(Meeting m) const {
    return applyingProcessingRecovery(std::move(m), ProcessingRecoveryStore::loadAll());
}

Meeting MeetingStore::applyingProcessingRecovery(Meeting m,
                                                 const ProcessingRecoveryStore::Entries& entries) {
    const auto it = entries.constFind(json::uuidString(m.id));
    if (it == entries.constEnd())
        return m;
    // An entry replaces the note and the audio fields even where its own values are absent, so a
    // cleared note stays cleared. The summary is replaced only when one is pending.
    m.processingNote = it->note;
    m.sourceAudioFileNames = it->sourceAudioFileNames;
    m.sourceAudioSystemOffsetSeconds = it->systemOffsetSeconds;
    m.sourceAudioMicBleedGated = it->micBleedGated;
    if (it->pendingSummary)
        m.summary = *it->pendingSummary;
    return m;
}

void MeetingStore::setProcessingNote(const std::optional<QString>& note, const QUuid& meetingId) {
    const auto before = meeting(meetingId);
    if (!before)
        return;
    // Setting a note is reported, clearing one is not.
    if (note)
        reportProcessingNote(*note, *before);
    modifyMeeting(meetingId, [&](Meeting& m) { m.processingNote = note; });
    const Meeting after = *meeting(meetingId);
    if (LocalMeetingRepository::isLocalMeeting(after)) {
        try {
            // The listed copy of a local meeting lacks its transcript and documents, so they are
            // read back from the file before it is overwritten.
            LocalMeetingRepository::save(withBulkRestored(after));
        } catch (...) {
            // A failed save is only logged, because the same fields go to the recovery store next
            // and a later listing takes them from there.
            log(QStringLiteral("processing note save failed: ") +
                describe(std::current_exception()));
        }
    }
    storeProcessingFields(after);
}

void MeetingStore::storeProcessingFields(const Meeting& m) {
    ProcessingRecoveryStore::Entry entry;
    entry.userId = json::uuidString(m.userId);
    entry.note = m.processingNote;
    entry.sourceAudioFileNames = m.sourceAudioFileNames;
    entry.systemOffsetSeconds = m.sourceAudioSystemOffsetSeconds;
    entry.micBleedGated = m.sourceAudioMicBleedGated;
    // saveEntry() returns a value only on failure. The failure is kept for the meeting until a
    // later write succeeds.
    if (const auto failed = ProcessingRecoveryStore::saveEntry(entry, m.id))
        unstoredProcessingFields_.insert(m.id, *failed);
    else
        unstoredProcessingFields_.remove(m.id);
}

// Reports the outcome of the last write; nullopt means that it succeeded or that none was made.
std::optional<StateFile::WriteFailure> MeetingStore::unstoredProcessingFields(
    const QUuid& meetingId) const {
    const auto it = unstoredProcessingFields_.constFind(meetingId);
    return it == unstoredProcessingFields_.constEnd() ? std::nullopt : std::optional(*it);
}

// Maps a note to a short code by how it begins, so "Summary failed: timeout" becomes
// "summary_failed". The prefixes must match the wording of the notes: one that is reworded falls
// through to "other".
QString MeetingStore::processingNoteKind(const QString& note) {
    static const QList<std::pair<QStringList, QString>> kinds{
        {{QStringLiteral("Only one side")}, QStringLiteral("transcription_partial")},
        {{QStringLiteral("Transcription found no speech"),
          QStringLiteral("Transcription produced no text")},
         QStringLiteral("transcription_empty")},
        {{QStringLiteral("Transcription failed")}, QStringLiteral("transcription_failed")},
        {{QStringLiteral("Transcribed, but saving")}, QStringLiteral("transcript_unsaved")},
        {{QStringLiteral("Summary could not be saved:")}, QStringLiteral("summary_unsaved")},
        {{QStringLiteral("Summary came back empty")}, QStringLiteral("summary_empty")},
        {{QStringLiteral("Summary failed")}, QStringLiteral("summary_failed")},
    };
    for (const auto& [prefixes, code] : kinds) {
        for (const QString& prefix : prefixes) {
            if (note.startsWith(prefix))
                return code;
        }
    }
    return QStringLiteral("other");
}

// Only the code and the place of storage are sent. The note itself, which may carry details of an
// error, stays on this machine.
void MeetingStore::reportProcessingNote(const QString& note, const Meeting& m) {
    Analytics::capture(
        QStringLiteral("processing_note_set"),
        QVariantMap{{QStringLiteral("kind"), processingNoteKind(note)},
                    {QStringLiteral("storage"), LocalMeetingRepository::isLocalMeeting(m)
                                                    ? QStringLiteral("local")
                                                    : QStringLiteral("cloud")}});
}

}  // namespace tessarine

#include "moc_MeetingStore.cpp"
