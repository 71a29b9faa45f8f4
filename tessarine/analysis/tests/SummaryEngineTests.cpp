/*
 * Checks the transcript truncators, the shared operations of a summarizer and the hosted summary
 * and title engines. The truncator tests use inputs at the limit and one character past it. The
 * engine tests run against a local backend: a call goes out through the client, and the test reads
 * the recorded request, the reply or the error. Signing in comes before the calls that expect a
 * reply, since the signed-out errors are a case of their own.
 */
#include <gtest/gtest.h>

#include <QJsonArray>

#include "BackendFixture.h"
#include "RecordingFunctions.h"
#include "analysis/RemoteSummarizer.h"

using namespace tessarine;
using tessarine::testing::awaitTask;

namespace {

QString repeated(const QString& unit, qsizetype times) {
    QString out;
    for (qsizetype i = 0; i < times; ++i)
        out += unit;
    return out;
}

// A summarizer that only has the plain operation.
struct PlainSummarizer : Summarizer {
    using Summarizer::summarize;
    // Throwing inside the coroutine stores the error in the task, so the caller meets it on
    // awaiting, not on the call.
    QCoro::Task<QString> summarize(QString transcript, QString, std::optional<QUuid>) override {
        if (transcript == u"fail")
            throw Error(QStringLiteral("no summary today"));
        co_return QStringLiteral("S:") + transcript;
    }
};

// Takes the stream by value so that it lives in this coroutine's frame until the last event. An
// error from the stream fails this task, and the events gathered so far are dropped with it.
QCoro::Task<QList<SummaryStreamEvent>> collect(SummaryStream stream) {
    QList<SummaryStreamEvent> events;
    QCORO_FOREACH(const SummaryStreamEvent& e, stream) {
        events.append(e);
    }
    co_return events;
}

CalendarContext context(const char* start, const char* end) {
    const auto date = [](const char* t) -> std::optional<QDateTime> {
        if (!t)
            return std::nullopt;
        return QDateTime::fromString(QString::fromLatin1(t), Qt::ISODate);
    };
    return CalendarContext(QStringLiteral("evt"), QStringLiteral("Weekly sync"), {}, date(start),
                           date(end));
}

}  // namespace

TEST(TranscriptTruncator, CutsByVisibleCharacters) {
    const QString exact = repeated(QStringLiteral("a"), 12000);
    EXPECT_EQ(TranscriptTruncator::truncate(exact), exact);
    EXPECT_EQ(TranscriptTruncator::truncate(QString()), QString());
    QString numbered;
    // 12,001 letters, one over the limit, in a cycle of 26: neighbours differ, so a cut one place
    // off would not compare equal.
    for (int i = 1; i <= 12001; ++i)
        numbered += QChar(u'a' + i % 26);
    const QString cut = TranscriptTruncator::truncate(numbered);
    // The first 8,000 and the last 4,000 characters stay, and the one at index 8000 goes. The 32
    // code units of the marker come on top of the limit.
    EXPECT_EQ(cut, numbered.left(8000) + TranscriptTruncator::marker + numbered.mid(8001));
    EXPECT_EQ(cut.size(), 12000 + 32);
    // 6,001 two-code-unit emoji and 6,000 letters with a combining accent: 12,001 characters.
    const QString emoji =
        repeated(QStringLiteral("\U0001F600"), 6001) + repeated(QStringLiteral("e\u0301"), 6000);
    const QString short_ = TranscriptTruncator::truncate(emoji);
    // The head is 6,001 emoji and 1,999 accented letters: 8,000 characters, but 16,000 code units.
    // The tail is the last 4,000 letters, so one letter is dropped.
    EXPECT_TRUE(short_.startsWith(repeated(QStringLiteral("\U0001F600"), 6001) +
                                  repeated(QStringLiteral("e\u0301"), 1999) + "\n\n["));
    EXPECT_TRUE(short_.endsWith("]\n\n" + repeated(QStringLiteral("e\u0301"), 4000)));
    EXPECT_EQ(TranscriptTruncator::truncate(repeated(QStringLiteral("e\u0301"), 12000)).size(),
              24000);
}

TEST(TranscriptTruncator, PrivateModeKeepsTenTimesAsMuch) {
    const QString whole = repeated(QStringLiteral("e\u0301"), 120000);
    EXPECT_EQ(LocalTranscriptTruncator::truncate(whole), whole);
    QString numbered;
    // The same pattern at ten times the size: 80,000 + 40,000 characters stay, one goes, and the
    // marker's 32 make 120,032.
    for (int i = 1; i <= 120001; ++i)
        numbered += QChar(u'a' + i % 26);
    const QString cut = LocalTranscriptTruncator::truncate(numbered);
    EXPECT_EQ(cut, numbered.left(80000) + TranscriptTruncator::marker + numbered.mid(80001));
    EXPECT_EQ(cut.size(), 120032);
}

TEST(Summarizer, SharedOperationsAndTheWrappedStream) {
    PlainSummarizer plain;
    // Both richer forms end in the one operation PlainSummarizer overrides, so the title,
    // attendees and minutes do not change its answer.
    EXPECT_EQ(awaitTask(plain.summarize("t", "n", context("2024-05-01T10:00:00Z", nullptr),
                                        std::nullopt)),
              u"S:t");
    EXPECT_EQ(awaitTask(plain.summarize("t", "n", QString("T"), QStringList{"a"}, qint64(5),
                                        std::nullopt)),
              u"S:t");
    const auto events =
        awaitTask(collect(summaryStream(plain, "t", "n", std::nullopt, std::nullopt)));
    // A summarizer that cannot stream still gives a stream, with the whole text in both the
    // replacement and the final event. A failure, checked below, leaves the stream as the
    // exception itself, not as an event.
    EXPECT_EQ(events, (QList<SummaryStreamEvent>{SummaryStreamEvent::status("Summarizing"),
                                                 SummaryStreamEvent::replace("S:t"),
                                                 SummaryStreamEvent::done("S:t")}));
    EXPECT_THROW(awaitTask(collect(summaryStream(plain, "fail", "n", std::nullopt, std::nullopt))),
                 Error);
}

class HostedEngineTest : public tessarine::testing::BackendTest {
protected:
    void SetUp() override {
        BackendTest::SetUp();
        functions = std::make_unique<localbackend::RecordingFunctions>(*backend);
    }
    std::unique_ptr<localbackend::RecordingFunctions> functions;
};

TEST_F(HostedEngineTest, SummaryRequestCarriesWhatIsKnown) {
    signIn(*client);
    RemoteSummarizer summarizer(*client);
    // 25,000 characters, past the 12,000 at which TranscriptTruncator cuts, so an unwanted cut
    // would show.
    const QString transcript = repeated(QStringLiteral("word "), 5000);  // sent whole
    EXPECT_TRUE(
        awaitTask(summarizer.summarize(transcript, "", std::nullopt)).startsWith("## Summary"));
    // Comparing the whole object also proves that no key is sent for an unknown title, attendees,
    // duration or meeting.
    EXPECT_EQ(functions->summaryRequests().last(),
              (QJsonObject{{"transcript", transcript}, {"notes", ""}}));

    struct Case {
        const char* start;
        const char* end;
        std::optional<qint64> minutes;
    };
    // Minutes are whole, the rest dropped: 10:00:00 to 10:29:59 is 1,799 seconds, which gives 29.
    // An end before the start gives a negative number, and without an end the key is left out.
    for (const Case c : {Case{"2024-05-01T10:00:00Z", "2024-05-01T10:45:00Z", 45},
                         Case{"2024-05-01T10:00:00Z", "2024-05-01T10:29:59Z", 29},
                         Case{"2024-05-01T10:00:00Z", "2024-05-01T09:30:00Z", -30},
                         Case{"2024-05-01T10:00:00Z", nullptr, std::nullopt}}) {
        awaitTask(summarizer.summarize("t", "notes", context(c.start, c.end), std::nullopt));
        const QJsonObject body = functions->summaryRequests().last();
        EXPECT_EQ(body.value("meetingTitle").toString(), u"Weekly sync");
        EXPECT_EQ(body.value("attendees").toArray(), QJsonArray());
        EXPECT_EQ(body.contains("scheduledDurationMinutes"), c.minutes.has_value()) << c.end;
        if (c.minutes)
            EXPECT_EQ(body.value("scheduledDurationMinutes").toInteger(), *c.minutes);
        EXPECT_FALSE(body.contains("meetingId"));
    }

    // Two summaries at once each carry their own meeting.
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    // Both tasks are started before either is awaited, so a meeting id kept in the summarizer
    // rather than in the call would be mixed up.
    auto first = summarizer.summarize("a", "", std::optional<CalendarContext>(), a);
    auto second = summarizer.summarize("b", "", std::optional<CalendarContext>(), b);
    awaitTask(std::move(first));
    awaitTask(std::move(second));
    QHash<QString, QString> ids;
    for (const QJsonObject& r : functions->summaryRequests())
        ids[r.value("transcript").toString()] = r.value("meetingId").toString();
    EXPECT_EQ(ids.value("a"), a.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(ids.value("b"), b.toString(QUuid::WithoutBraces).toUpper());
}

TEST_F(HostedEngineTest, RepliesAndFailuresKeepTheirOwnErrors) {
    RemoteSummarizer summarizer(*client);
    RemoteTitleGenerator titles(*client);
    try {
        awaitTask(summarizer.summarize("t", "", std::nullopt));
        FAIL();
    } catch (const RemoteSummarizerError& e) {
        EXPECT_EQ(e.description(), u"You must be signed in to generate a summary");
    }
    try {
        awaitTask(titles.generateTitle("t"));
        FAIL();
    } catch (const RemoteTitleGeneratorError& e) {
        EXPECT_EQ(e.description(), u"You must be signed in to generate a title");
    }
    // Signed out, neither call may reach a function. isEmpty is tested first because last() needs
    // an element.
    EXPECT_TRUE(backend->requests().isEmpty() ||
                !backend->requests().last().path.startsWith("/functions/"));

    signIn(*client);
    EXPECT_EQ(
        awaitTask(titles.generateTitle("Me: planning the launch of the new site\n\nThem: yes")),
        u"planning the launch of the new");
    using localbackend::Fault;
    using localbackend::Response;
    // An empty title is a valid reply and comes back as it is, without an error.
    backend->addFault(Fault("POST", "/functions/v1/meeting-title", Fault::Kind::Respond,
                            Response::json(200, QJsonObject{{"title", ""}})));
    EXPECT_EQ(awaitTask(titles.generateTitle("x")), QString());
    struct Case {
        const char* why;
        Response response;
        BackendErrorKind kind;
    };
    // A 200 without a text summary is a Decoding error, whether the key is missing, holds a number
    // or the body is not JSON. A 500 is an Http error even though its body is valid JSON.
    const Case cases[] = {
        {"no summary key", Response::json(200, QJsonObject{{"text", "x"}}),
         BackendErrorKind::Decoding},
        {"summary of the wrong type", Response::json(200, QJsonObject{{"summary", 3}}),
         BackendErrorKind::Decoding},
        {"an html page", Response::text(200, "<html>down</html>", "text/html"),
         BackendErrorKind::Decoding},
        {"server error", Response::json(500, QJsonObject{{"error", "boom"}}),
         BackendErrorKind::Http},
    };
    for (const Case& c : cases) {
        backend->addFault(
            Fault("POST", "/functions/v1/meeting-summarize", Fault::Kind::Respond, c.response));
        EXPECT_EQ(
            tessarine::testing::expectBackendError(summarizer.summarize("t", "", std::nullopt))
                .kind(),
            c.kind)
            << c.why;
    }
}
