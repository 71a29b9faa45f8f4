#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>
#include <QTimer>

#include "CustomProvider.h"
#include "LoopbackHttpServer.h"
#include "TestSupport.h"
#include "foundation/UserDefaults.h"
#include "localai/BYOKEngine.h"
#include "localai/LocalTitleGenerator.h"
#include "shared/MeetingValues.h"

namespace tessarine::testing {
namespace {

// A custom server without a key: the provider the user runs on this computer, speaking the
// chat-completions format.
class LocalTitleGeneratorTest : public ::testing::Test, protected AnalyticsRecording {
protected:
    void SetUp() override {
        startRecordingAnalytics();
        useCustomProvider(server);
    }
    void TearDown() override {
        forgetCustomProvider();
        stopRecordingAnalytics();
    }

    QString titleFor(const QString& reply, const QString& transcript = "Me: the launch date") {
        server.scriptReplies({{200, chatReply(reply)}});
        return awaitTask(generator.generateTitle(transcript));
    }

    TempDataRoot root_;
    LoopbackHttpServer server;
    LocalTitleGenerator generator;
};

TEST_F(LocalTitleGeneratorTest, OneTitleCallWithTheInstructionAndTheShortenedTranscript) {
    const QString instruction = QString::fromUtf8(
        u8"Give this meeting a short, specific label (2-5 words) that captures the core topic "
        u8"\u2014 like "
        u8"\"Q3 Revenue Forecast\" or \"Onboarding Flow Redesign\". No generic prefixes like "
        u8"\"Meeting "
        u8"About\" or \"Discussion On\". Return only the label, no quotes or punctuation. Don't "
        u8"include "
        u8"any other commentary other than the title.");
    ASSERT_EQ(instruction.size(), 309);
    ASSERT_EQ(instruction.toUtf8().size(), 311);

    const auto digits = [](qsizetype length) {
        QString text;
        for (qsizetype i = 0; i < length; ++i)
            text.append(QChar(char16_t(u'0' + i % 10)));
        return text;
    };
    const QString whole = digits(12000);
    const QString tooLong = digits(12001);
    const std::pair<QString, QString> transcripts[] = {
        {whole, whole},
        {tooLong,
         tooLong.left(8000) + "\n\n[...transcript truncated...]\n\n" + tooLong.right(4000)},
    };
    for (const auto& [transcript, sent] : transcripts) {
        SCOPED_TRACE(transcript.size());
        EXPECT_EQ(titleFor("Launch Date", transcript), "Launch Date");
        const auto& request = server.requests().back();
        const QJsonObject body = request.json();
        EXPECT_EQ(body.value("messages").toArray(),
                  (QJsonArray{QJsonObject{{"role", "system"}, {"content", instruction}},
                              QJsonObject{{"role", "user"}, {"content", sent}}}));
        EXPECT_EQ(body.value("max_tokens").toInt(), 64);
        EXPECT_TRUE(request.body.contains("\"temperature\":0.3}") ||
                    request.body.contains("\"temperature\":0.3,"))
            << request.body.left(200).constData();
        const auto events = analytics->events("byok_generation");
        ASSERT_FALSE(events.empty());
        const QVariantMap event = events.back().properties.value_or(QVariantMap());
        EXPECT_EQ(event.value("call_name"), "title");
        EXPECT_EQ(event.value("thinking"), false);
    }
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(LocalTitleGeneratorTest, RepliesLoseTheirWrappingButKeepWhatIsInside) {
    const std::pair<const char8_t*, const char8_t*> cases[] = {
        {u8"\"Q3 Revenue Forecast\".\n", u8"Q3 Revenue Forecast"},
        {u8"\u201COnboarding Flow Redesign\u201D", u8"Onboarding Flow Redesign"},
        {u8"  '\u201DMixed.\"' Wrapping..\"\u201C \n", u8"Mixed.\"' Wrapping"},
        {u8"Alice's Launch Plan", u8"Alice's Launch Plan"},
        {u8"Partners'", u8"Partners"},
        // White space the quotes held stays: the first trim has already run.
        {u8"\"   \"", u8"   "},
        {u8"\" Budget Review \"", u8" Budget Review "},
        {u8" \" . \" ", u8" . "},
        {u8"A reply far longer than the five words the instruction asks for",
         u8"A reply far longer than the five words the instruction asks for"},
        {u8"Pricing \u2014 \"Tier\" Changes", u8"Pricing \u2014 \"Tier\" Changes"},
    };
    for (const auto& [reply, title] : cases) {
        const QString typed = QString::fromUtf8(reply);
        EXPECT_EQ(titleFor(typed), QString::fromUtf8(title)) << typed.toStdString();
    }

    // Nothing left after cleaning: the default title of the time of the call.
    for (const char8_t* reply : {u8"\"\"", u8"'.'\u201C\u201D...", u8"\"'..'\"\n"}) {
        const QString typed = QString::fromUtf8(reply);
        const QString before = defaultMeetingTitle(QDateTime::currentDateTime());
        const QString title = titleFor(typed);
        const QString after = defaultMeetingTitle(QDateTime::currentDateTime());
        EXPECT_TRUE(title == before || title == after)
            << typed.toStdString() << " -> " << title.toStdString();
        EXPECT_TRUE(title.startsWith("Meeting ")) << title.toStdString();
    }
}

TEST_F(LocalTitleGeneratorTest, ProviderFailuresPassThroughUnchanged) {
    server.scriptReplies({{503, "model is loading"}});
    try {
        awaitTask(generator.generateTitle("Me: hi"));
        ADD_FAILURE() << "the call succeeded";
    } catch (const BYOKError& error) {
        EXPECT_EQ(error.kind(), BYOKErrorKind::HttpError);
        EXPECT_EQ(error.status(), 503);
        EXPECT_EQ(error.body(), "model is loading");
    }

    // A reply of nothing at all is the provider's failure, not an empty title.
    server.scriptReplies({{200, chatReply(" \n ")}});
    EXPECT_THROW(awaitTask(generator.generateTitle("Me: hi")), BYOKError);

    BYOKSettings::setModel("", BYOKProvider::Custom);
    try {
        awaitTask(generator.generateTitle("Me: hi"));
        ADD_FAILURE() << "the call succeeded";
    } catch (const BYOKError& error) {
        EXPECT_EQ(error.kind(), BYOKErrorKind::MissingModel);
    }
    BYOKSettings::setModel("llama", BYOKProvider::Custom);

    // The caller's cancellation ends the waiting request.
    server.scriptReplies({{-2, {}}});
    CancellationSource source;
    QTimer::singleShot(200, [&] { source.cancel(); });
    EXPECT_THROW(awaitTask(generator.generateTitle("Me: hi", source.token())), CancelledError);
}

}  // namespace
}  // namespace tessarine::testing
