#include <gtest/gtest.h>

#include <QJsonArray>
#include <QTcpServer>

#include "LoopbackHttpServer.h"
#include "TestSupport.h"
#include "backend/BackendError.h"
#include "backend/SessionStorage.h"
#include "foundation/LocalAISettings.h"
#include "foundation/UserDefaults.h"
#include "localai/BYOKEndpoints.h"
#include "localai/BYOKEngine.h"
#include "localai/BYOKKeychain.h"
#include "localai/PrivateInference.h"

namespace tessarine::testing {
namespace {

using P = BYOKProvider;

const char* const hostVariables[] = {"TESSARINE_ANTHROPIC_API_URL", "TESSARINE_OPENAI_API_URL",
                                     "TESSARINE_GEMINI_API_URL", "TESSARINE_GROK_API_URL",
                                     "TESSARINE_OPENROUTER_API_URL"};

class BYOKTest : public ::testing::Test, protected AnalyticsRecording {
protected:
    void SetUp() override {
        startRecordingAnalytics();
        for (const char* variable : hostVariables)
            qputenv(variable, server.address().toUtf8());
        saved_ = BYOKEngine::timing();
    }
    void TearDown() override {
        BYOKEngine::timing() = saved_;
        for (const char* variable : hostVariables)
            qunsetenv(variable);
        for (const P provider : allBYOKProviders)
            awaitTask(BYOKKeychain::remove(provider));
        stopRecordingAnalytics();
    }

    static void saveKey(P provider, const QString& key) {
        ASSERT_TRUE(awaitTask(BYOKKeychain::save(key, provider)));
    }
    static QString generate(bool thinking = false, CancellationToken token = {}) {
        return awaitTask(BYOKEngine::generate("summary", "You write notes.", "The meeting.", 900,
                                              0.3f, thinking, token));
    }
    // The one "byok_generation" event of the last call.
    QVariantMap lastEvent() const {
        const auto events = analytics->events("byok_generation");
        return events.empty() ? QVariantMap() : events.back().properties.value_or(QVariantMap());
    }
    // Runs a call that must fail; its error class as the event gives it, and its description.
    QString failedClass(QString* description = nullptr) {
        try {
            generate();
            ADD_FAILURE() << "the call succeeded";
        } catch (const Error& error) {
            if (description)
                *description = error.description();
        } catch (const std::exception&) {
        }
        EXPECT_EQ(lastEvent().value("success"), false);
        return lastEvent().value("error_class").toString();
    }
    static QByteArray chatReply(const QString& content) {
        const QJsonObject message{{"role", "assistant"}, {"content", content}};
        return QJsonDocument(
                   QJsonObject{{"choices", QJsonArray{QJsonObject{{"message", message}}}}})
            .toJson();
    }

    TempDataRoot root_;
    LoopbackHttpServer server;
    BYOKEngine::Timing saved_;
};

TEST_F(BYOKTest, SettingsReadTheirDefaultsAndTrimModels) {
    EXPECT_EQ(BYOKSettings::provider(), P::Anthropic);
    EXPECT_EQ(BYOKSettings::model(P::Anthropic), "claude-sonnet-5");
    for (const char* stored : {"ChatGPTPlan", "claude", ""}) {
        UserDefaults::standard().set(BYOKSettings::providerKey, QString(stored));
        EXPECT_EQ(BYOKSettings::provider(), P::Anthropic) << stored;
    }
    BYOKSettings::setProvider(P::OpenRouter);
    EXPECT_EQ(BYOKSettings::provider(), P::OpenRouter);
    BYOKSettings::setModel("  ", P::OpenAI);
    EXPECT_EQ(BYOKSettings::model(P::OpenAI), "gpt-5.5");
    BYOKSettings::setModel(" my-model \n", P::OpenAI);
    EXPECT_EQ(BYOKSettings::model(P::OpenAI), "my-model");
    EXPECT_EQ(UserDefaults::standard().string("BYOK.model.openai"), " my-model \n");
    EXPECT_EQ(BYOKSettings::model(P::ChatgptPlan), "");
    EXPECT_EQ(BYOKSettings::model(P::Custom), "");
    // The analytics facade and the meeting store read the provider through the settings.
    BYOKSettings::setProvider(P::Grok);
    EXPECT_EQ(analytics->superProperties().value("byok_provider"), "grok");
    UserDefaults::standard().remove(BYOKSettings::providerKey);
    UserDefaults::standard().remove("BYOK.model.openai");
}

TEST_F(BYOKTest, CustomAddressesBecomeEndpointsOnlyWhenTheyAreHttp) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://127.0.0.1:11434/v1/", "http://127.0.0.1:11434/v1/chat/completions"},
        {"  https://models.example.com/v1/chat/completions//  ",
         "https://models.example.com/v1/chat/completions"},
        {"http://[::1]:8080/v1", "http://[::1]:8080/v1/chat/completions"},
        {"localhost:11434", ""},
        {"ftp://models.example.com/v1", ""},
        {"file:///", ""},
        {"http://[::1", ""},
        {"   ", ""},
        {"///", ""},
    };
    for (const auto& [typed, endpoint] : cases) {
        BYOKSettings::setCustomServerURL(typed);
        const auto url = BYOKEndpoints::customServerEndpoint();
        EXPECT_EQ(url ? url->toString() : QString(), QString(endpoint)) << typed;
        EXPECT_EQ(BYOKSettings::isConfigured(P::Custom), url.has_value()) << typed;
    }
    UserDefaults::standard().remove(BYOKSettings::customServerURLKey);
}

TEST_F(BYOKTest, KeysAreStoredTrimmedPerProviderAndReadinessFollowsSavesAndRemovals) {
    saveKey(P::Grok, "  xai-first \n");
    saveKey(P::OpenAI, "sk-openai");
    EXPECT_EQ(awaitTask(BYOKSettings::apiKey(P::Grok)), "xai-first");
    EXPECT_TRUE(BYOKSettings::isConfigured(P::Grok));
    EXPECT_FALSE(BYOKSettings::isConfigured(P::Gemini));

    // Keys that are no keys are refused and the earlier one stays.
    for (const QString& bad : {QString("   "), QString("xai-a\nb"),
                               QString("xai-a") + QChar(0) + "b", QString(1024 * 1024, u'k')}) {
        EXPECT_FALSE(awaitTask(BYOKKeychain::save(bad, P::Grok)));
        EXPECT_EQ(awaitTask(BYOKKeychain::read(P::Grok)), "xai-first");
    }
    saveKey(P::Grok, "xai-second");
    EXPECT_EQ(awaitTask(BYOKKeychain::read(P::Grok)), "xai-second");

    // Items of other services are never touched.
    const SessionStorage other(QStringLiteral("Tessarine.Granola"), QStringLiteral("grok"));
    ASSERT_TRUE(awaitTask(other.save("granola-token")));
    awaitTask(BYOKKeychain::remove(P::Grok));
    EXPECT_FALSE(BYOKSettings::isConfigured(P::Grok));
    EXPECT_FALSE(awaitTask(BYOKSettings::apiKey(P::Grok)));
    EXPECT_EQ(awaitTask(BYOKKeychain::read(P::OpenAI)), "sk-openai");
    EXPECT_EQ(awaitTask(other.load()), "granola-token");
    awaitTask(other.remove());

    // What a later launch learns from the keychain itself.
    awaitTask(BYOKKeychain::refresh());
    EXPECT_TRUE(BYOKKeychain::holdsKey(P::OpenAI));
    EXPECT_FALSE(BYOKKeychain::holdsKey(P::Grok));

    BYOKSettings::setProvider(P::Custom);
    BYOKSettings::setCustomServerURL("http://127.0.0.1:11434/v1");
    EXPECT_TRUE(PrivateInference::isConfigured());
    LocalAISettings::setProcessingMode(AIProcessingMode::Cloud);
    EXPECT_FALSE(LocalAISettings::isPrivateModeReady());
    LocalAISettings::setProcessingMode(AIProcessingMode::PrivateOffline);
    EXPECT_TRUE(LocalAISettings::isPrivateModeReady());
    UserDefaults::standard().remove(LocalAISettings::processingModeKey);
    UserDefaults::standard().remove(BYOKSettings::providerKey);
    UserDefaults::standard().remove(BYOKSettings::customServerURLKey);
}

// Keys read or saved are answered from memory (a model call does not wait on D-Bus); what the
// keychain holds is read afresh at refresh, and a missing key is asked for every time.
TEST_F(BYOKTest, KeysKeptInMemoryFollowTheKeychainAtRefresh) {
    const SessionStorage outside(QString(BYOKKeychain::service), toString(P::Gemini));
    ASSERT_TRUE(awaitTask(outside.save("AIza-outside")));
    EXPECT_EQ(awaitTask(BYOKKeychain::read(P::Gemini)), "AIza-outside");
    ASSERT_TRUE(awaitTask(outside.save("AIza-changed")));
    EXPECT_EQ(awaitTask(BYOKKeychain::read(P::Gemini)), "AIza-outside");
    awaitTask(BYOKKeychain::refresh());
    EXPECT_EQ(awaitTask(BYOKKeychain::read(P::Gemini)), "AIza-changed");
    saveKey(P::Gemini, "AIza-saved");
    EXPECT_EQ(awaitTask(BYOKKeychain::read(P::Gemini)), "AIza-saved");
    awaitTask(BYOKKeychain::remove(P::Gemini));
    EXPECT_FALSE(awaitTask(BYOKKeychain::read(P::Gemini)));
    ASSERT_TRUE(awaitTask(outside.save("AIza-later")));
    EXPECT_EQ(awaitTask(BYOKKeychain::read(P::Gemini)), "AIza-later");
}

// "input_chars" and "output_chars" count user-perceived characters, whatever the script.
TEST_F(BYOKTest, TelemetryCountsCharactersAsTheUserSeesThem) {
    BYOKSettings::setProvider(P::Custom);
    BYOKSettings::setCustomServerURL(server.address() + "/v1");
    BYOKSettings::setModel("m", P::Custom);
    const std::pair<QString, qint64> cases[] = {
        {"plain words", 11},
        {"two\r\nlines\n\r", 11},  // CR LF is one character; LF CR are two
        {QString::fromUtf8(u8"caf\u00e9 e\u0301"), 6},
        {QString::fromUtf8(u8"\U0001F44D\U0001F3FD ok"), 4},
    };
    for (const auto& [text, count] : cases) {
        SCOPED_TRACE(text.toStdString());
        server.scriptReplies({{200, chatReply(text)}});
        EXPECT_EQ(awaitTask(BYOKEngine::generate("summary", text, "", 10, 0.1f)), text.trimmed());
        EXPECT_EQ(lastEvent().value("input_chars").toLongLong(), count);
    }
    UserDefaults::standard().remove(BYOKSettings::providerKey);
    UserDefaults::standard().remove(BYOKSettings::customServerURLKey);
    UserDefaults::standard().remove("BYOK.model.custom");
}

TEST_F(BYOKTest, EachProviderGetsItsFormatBodyAndHeaders) {
    struct Case {
        P provider;
        const char* key;  // none for a custom server without one
        const char* path;
        const char* authorization;
    };
    const Case cases[] = {
        {P::OpenAI, "sk-o", "/v1/chat/completions", "Bearer sk-o"},
        {P::Gemini, "AIza-g", "/v1beta/openai/chat/completions", "Bearer AIza-g"},
        {P::Grok, "xai-g", "/v1/chat/completions", "Bearer xai-g"},
        {P::OpenRouter, "sk-or-r", "/api/v1/chat/completions", "Bearer sk-or-r"},
        {P::Custom, "local-key", "/v1/chat/completions", "Bearer local-key"},
        {P::Custom, nullptr, "/v1/chat/completions", nullptr},
    };
    BYOKSettings::setCustomServerURL(server.address() + "/v1");
    BYOKSettings::setModel(R"(model "quoted")", P::Custom);
    for (const Case& c : cases) {
        SCOPED_TRACE(toString(c.provider).toStdString() + (c.key ? " with key" : " without key"));
        BYOKSettings::setProvider(c.provider);
        if (c.key)
            saveKey(c.provider, c.key);
        server.scriptReplies({{200, chatReply("  The notes.\n")}});
        EXPECT_EQ(generate(true), "The notes.");
        const auto& request = server.requests().back();
        EXPECT_EQ(request.path, c.path);
        EXPECT_EQ(request.headers.value("content-type"), "application/json");
        EXPECT_EQ(request.headers.value("authorization"), c.authorization ? c.authorization : "");
        const QJsonObject body = request.json();
        EXPECT_EQ(body.value("model").toString(), BYOKSettings::model(c.provider));
        EXPECT_EQ(body.value("messages").toArray(),
                  (QJsonArray{QJsonObject{{"role", "system"}, {"content", "You write notes."}},
                              QJsonObject{{"role", "user"}, {"content", "The meeting."}}}));
        if (c.provider == P::OpenAI) {
            EXPECT_EQ(body.keys(), (QStringList{"max_completion_tokens", "messages", "model"}));
            EXPECT_EQ(body.value("max_completion_tokens").toInt(), 900);
        } else {
            EXPECT_EQ(body.keys(), (QStringList{"max_tokens", "messages", "model", "temperature"}));
            EXPECT_TRUE(request.body.contains("\"temperature\":0.3}") ||
                        request.body.contains("\"temperature\":0.3,"))
                << request.body.constData();
        }
        const QVariantMap event = lastEvent();
        EXPECT_EQ(event.value("call_name"), "summary");
        EXPECT_EQ(event.value("provider"), toString(c.provider));
        EXPECT_EQ(event.value("thinking"), true);
        EXPECT_EQ(event.value("success"), true);
        EXPECT_EQ(event.value("input_chars").toLongLong(), 16 + 12);
        EXPECT_EQ(event.value("output_chars").toLongLong(), 10);
        EXPECT_TRUE(event.contains("latency_ms"));
        if (c.key)
            awaitTask(BYOKKeychain::remove(c.provider));
    }
    EXPECT_EQ(eventCount("byok_generation"), std::size(cases));

    // A schema for the reply is for the engine of this computer: a server the user chose gets
    // the request as before.
    BYOKSettings::setProvider(P::Custom);
    server.scriptReplies({{200, chatReply("{}")}});
    EXPECT_EQ(awaitTask(BYOKEngine::generate("insights_classify", "Classify.", "The meeting.", 50,
                                             0.1f, true, {}, R"({"type":"object"})")),
              "{}");
    EXPECT_EQ(server.requests().back().json().keys(),
              (QStringList{"max_tokens", "messages", "model", "temperature"}));
    UserDefaults::standard().remove(BYOKSettings::providerKey);
    UserDefaults::standard().remove(BYOKSettings::customServerURLKey);
    UserDefaults::standard().remove("BYOK.model.custom");
}

TEST_F(BYOKTest, AnthropicSendsMessagesAndRetriesOnceWithoutThinking) {
    BYOKSettings::setProvider(P::Anthropic);
    saveKey(P::Anthropic, "sk-ant-k");
    const QByteArray reply = R"({"content":[{"type":"thinking","thinking":"hmm"},
        {"type":"text","text":"  Word"},{"type":"tool_use","text":"no"},{"type":"text","text":"s  "}]})";
    for (const bool thinking : {true, false}) {
        server.scriptReplies({{200, reply}});
        EXPECT_EQ(generate(thinking), "Words");
        const auto& request = server.requests().back();
        EXPECT_EQ(request.path, "/v1/messages");
        EXPECT_EQ(request.headers.value("x-api-key"), "sk-ant-k");
        EXPECT_EQ(request.headers.value("anthropic-version"), "2023-06-01");
        EXPECT_FALSE(request.headers.contains("authorization"));
        const QJsonObject body = request.json();
        EXPECT_EQ(body.value("thinking").toObject().value("type"),
                  thinking ? "adaptive" : "disabled");
        EXPECT_EQ(body.value("system"), "You write notes.");
        EXPECT_EQ(body.value("max_tokens"), 900);
        EXPECT_FALSE(body.contains("temperature"));
        EXPECT_EQ(body.value("messages").toArray(),
                  (QJsonArray{QJsonObject{{"role", "user"}, {"content", "The meeting."}}}));
    }

    const size_t before = server.requests().size();
    server.scriptReplies({{400, R"({"error":"thinking is not supported by this model"})"},
                          {200, R"({"content":[{"type":"text","text":"Retried"}]})"}});
    EXPECT_EQ(generate(true), "Retried");
    ASSERT_EQ(server.requests().size(), before + 2);
    QJsonObject first = server.requests()[before].json();
    first.remove("thinking");
    EXPECT_EQ(server.requests()[before + 1].json(), first);
    EXPECT_EQ(eventCount("byok_generation"), 3u);

    // The retry's own failure is final; a 400 that does not name thinking is not retried.
    server.scriptReplies({{400, "thinking"}, {400, "thinking again"}, {400, "bad request"}});
    EXPECT_EQ(failedClass(), "http_400");
    EXPECT_EQ(failedClass(), "http_400");
    EXPECT_EQ(server.requests().size(), before + 5);

    // A reply of thinking alone holds no text.
    server.scriptReplies({{200, R"({"content":[{"type":"thinking","thinking":"..."}]})"},
                          {200, R"({"content":"text"})"}});
    EXPECT_EQ(failedClass(), "empty_response");
    EXPECT_EQ(failedClass(), "empty_response");
    UserDefaults::standard().remove(BYOKSettings::providerKey);
}

// A server's error reads as one sentence in the provider's own words when its body has them,
// and never as the body itself; the body stays whole in the error.
TEST_F(BYOKTest, AServerErrorReadsAsOneSentenceInTheProvidersWords) {
    BYOKSettings::setProvider(P::Custom);
    BYOKSettings::setCustomServerURL(server.address() + "/v1");
    BYOKSettings::setModel("llama", P::Custom);
    const QString longMessage(300, u'w');
    struct Case {
        int status;
        QByteArray body;
        QString says;
    };
    const Case cases[] = {
        {500,
         R"({"error": {"message": "The server had an error while processing your request.",
             "type": "server_error", "param": null, "code": null}})",
         "Custom returned an error (500): The server had an error while processing your "
         "request."},
        {404, R"({"error": "model 'llama' not found"})",
         "Custom returned an error (404): model 'llama' not found."},
        {502, R"({"message": "Upstream failed,\n  try again"})",
         "Custom returned an error (502): Upstream failed, try again."},
        {503, R"([{"error": {"code": 503, "message": "The model is overloaded!"}}])",
         "Custom returned an error (503): The model is overloaded!"},
        {500, R"({"error": {"type": "server_error"}})", "Custom returned an error (500)."},
        {502, "<html><body><h1>502 Bad Gateway</h1></body></html>",
         "Custom returned an error (502)."},
        {400, R"({"error": {"message": ""}})", "Custom returned an error (400)."},
        {500, QJsonDocument(QJsonObject{{"message", longMessage}}).toJson(),
         "Custom returned an error (500): " + longMessage.left(199) + u'\u2026'},
        // A plain-text body is the provider's words, on one line and as long as any message.
        {503, "Service temporarily unavailable\r\n  retry later",
         "Custom returned an error (503): Service temporarily unavailable retry later."},
        {429, "Too many requests!", "Custom returned an error (429): Too many requests!"},
        {500, longMessage.toUtf8(),
         "Custom returned an error (500): " + longMessage.left(199) + u'\u2026'},
        // Markup is no sentence, nor is a JSON body cut short; a body of blanks says nothing.
        {502, "\n  <!DOCTYPE html><title>Bad Gateway</title>", "Custom returned an error (502)."},
        {502, "<?xml version=\"1.0\"?><error>Bad gateway</error>",
         "Custom returned an error (502)."},
        {500, R"({"error": {"message": "The server had)", "Custom returned an error (500)."},
        {500, " \n\t", "Custom returned an error (500)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        server.scriptReplies({{c.status, c.body}});
        QString description;
        EXPECT_EQ(failedClass(&description), "http_" + QString::number(c.status));
        EXPECT_EQ(description, c.says);
    }
    UserDefaults::standard().remove(BYOKSettings::providerKey);
    UserDefaults::standard().remove(BYOKSettings::customServerURLKey);
    UserDefaults::standard().remove("BYOK.model.custom");
}

TEST_F(BYOKTest, FailuresKeepTheirErrorsAndAreClassed) {
    BYOKSettings::setProvider(P::Anthropic);
    EXPECT_EQ(failedClass(), "missing_key");
    try {
        generate();
    } catch (const BYOKError& error) {
        EXPECT_EQ(error.description(),
                  "No API key saved for Anthropic. Add one in Settings under Models & AI.");
    }
    EXPECT_TRUE(server.requests().empty());

    BYOKSettings::setProvider(P::Custom);
    EXPECT_EQ(failedClass(), "missing_server_url");
    BYOKSettings::setCustomServerURL(server.address() + "/v1");
    EXPECT_EQ(failedClass(), "missing_model");
    // A key over plain http to another computer is not sent.
    BYOKSettings::setModel("llama", P::Custom);
    BYOKSettings::setCustomServerURL("http://models.example.com/v1");
    saveKey(P::Custom, "secret");
    EXPECT_EQ(failedClass(), "insecure_server_url");
    EXPECT_TRUE(server.requests().empty());

    BYOKSettings::setProvider(P::Gemini);
    saveKey(P::Gemini, "AIza-g");
    const QString longBody(1000, u'e');
    server.scriptReplies({{429, "slow down"},
                          {503, longBody.toUtf8()},
                          {200, R"({"choices":[]})"},
                          {200, chatReply(" \n ")},
                          {200, "<html>502</html>"},
                          {200, "[1]"}});
    EXPECT_EQ(failedClass(), "http_429");
    try {
        generate();
    } catch (const BYOKError& error) {
        EXPECT_EQ(error.description(),
                  "Gemini returned an error (503): " + longBody.left(199) + u'\u2026');
        EXPECT_EQ(error.body(), longBody);
    }
    EXPECT_EQ(lastEvent().value("error_class"), "http_503");
    EXPECT_EQ(failedClass(), "empty_response");
    EXPECT_EQ(failedClass(), "empty_response");
    EXPECT_EQ(failedClass(), "other");  // no JSON at all
    EXPECT_EQ(failedClass(), "empty_response");

    // A server that never answers, under a shortened idle limit; then the whole-exchange limit.
    // Nothing went to the backend: the provider is named.
    QString description;
    BYOKEngine::timing().idle = 0.3;
    server.scriptReplies({{-2, {}}});
    EXPECT_EQ(failedClass(&description), "network_-1001");
    EXPECT_EQ(description, "Gemini did not answer within 0.3 seconds.");
    BYOKEngine::timing() = {5, 0.3};
    server.scriptReplies({{-2, {}}});
    EXPECT_EQ(failedClass(&description), "network_-1001");
    EXPECT_EQ(description, "Gemini did not answer within 0.3 seconds.");

    // Cancellation aborts the transfer.
    BYOKEngine::timing() = {5, 10};
    server.scriptReplies({{-2, {}}});
    CancellationSource source;
    QTimer::singleShot(200, [&] { source.cancel(); });
    EXPECT_THROW(generate(false, source.token()), CancelledError);
    EXPECT_EQ(lastEvent().value("error_class"), "cancelled");

    // A refused connection: a port that was just free.
    quint16 closed = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closed = probe.serverPort();
    }
    qputenv("TESSARINE_GEMINI_API_URL", "http://127.0.0.1:" + QByteArray::number(closed));
    EXPECT_EQ(failedClass(&description), "network_-1004");
    EXPECT_TRUE(description.startsWith(u"Could not reach Gemini: ")) << description.toStdString();
    qputenv("TESSARINE_GEMINI_API_URL", "http://hosted.example.com");
    EXPECT_EQ(failedClass(), "missing_server_url");
    UserDefaults::standard().remove(BYOKSettings::providerKey);
    UserDefaults::standard().remove(BYOKSettings::customServerURLKey);
    UserDefaults::standard().remove("BYOK.model.custom");
}

// A reasoning model's thinking before its answer never reaches the notes; a reply that is all
// thinking is an empty one.
TEST_F(BYOKTest, ThinkingBeforeTheAnswerIsLeftOut) {
    BYOKSettings::setProvider(P::Custom);
    BYOKSettings::setCustomServerURL(server.address() + "/v1");
    BYOKSettings::setModel("smollm3", P::Custom);
    const std::pair<const char*, const char*> cases[] = {
        {"<think>\nThe user wants notes.\n</think>\n\n## Notes\n- Ship", "## Notes\n- Ship"},
        {"<think>\n\n</think>\nMeeting Planning Review", "Meeting Planning Review"},
        {"  </think>\n{\"title\": \"Q3\"}", "{\"title\": \"Q3\"}"},
        {"## Notes mention <think> tags", "## Notes mention <think> tags"},
    };
    for (const auto& [reply, answer] : cases) {
        server.scriptReplies({{200, chatReply(reply)}});
        EXPECT_EQ(generate(), QString(answer)) << reply;
    }
    server.scriptReplies({{200, chatReply("<think>\nStill thinking when the tokens ran out")}});
    EXPECT_EQ(failedClass(), "empty_response");
    UserDefaults::standard().remove(BYOKSettings::providerKey);
    UserDefaults::standard().remove(BYOKSettings::customServerURLKey);
    UserDefaults::standard().remove("BYOK.model.custom");
}

TEST_F(BYOKTest, TheStreamingFormYieldsTheWholeReplyOnce) {
    BYOKSettings::setProvider(P::Grok);
    saveKey(P::Grok, "xai-k");
    server.scriptReplies({{200, chatReply("All of it")}});
    auto collect = []() -> QCoro::Task<QStringList> {
        QStringList parts;
        auto stream = co_await BYOKEngine::generateStream("summary", "S", "P", 100, 0.2f);
        QCORO_FOREACH(const QString& part, stream) {
            parts.append(part);
        }
        co_return parts;
    };
    EXPECT_EQ(awaitTask(collect()), QStringList{"All of it"});
    EXPECT_EQ(lastEvent().value("thinking"), false);
    server.scriptReplies({{500, "down"}});
    EXPECT_THROW((void)awaitTask(BYOKEngine::generateStream("summary", "S", "P", 100, 0.2f)),
                 BYOKError);
    UserDefaults::standard().remove(BYOKSettings::providerKey);
}

}  // namespace
}  // namespace tessarine::testing
