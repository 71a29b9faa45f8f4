/*
 * Answers the three steps of a coaching set-up behind one function name. handle() records the
 * body, checks the sign-in, gives out a scripted response if one is queued, and otherwise picks
 * the step by the body's "action". The first two steps compute a reply and hand their delay to the
 * backend; the last one writes to the backend's "profiles" and "goals" tables. Recorded bodies and
 * scripted responses are the state that the calls share.
 */
#include "OnboardingFunctions.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QUrl>
#include <QUuid>

#include "RestStore.h"

namespace tessarine::localbackend {

namespace {

// An empty string passes: the test is for presence and type, not for content.
bool hasText(const QJsonObject& o, const char* key) {
    return o.value(QLatin1String(key)).isString();
}

// The last path segment of a profile link, as a name: ".../in/ada-lovelace/" gives "Ada Lovelace".
QString nameFromLink(const QString& link) {
    // fromUserInput() also takes a link typed without its scheme, such as
    // "example.com/in/ada-lovelace". Empty parts are skipped so that a trailing slash doesn't
    // yield an empty name.
    const QStringList segments = QUrl::fromUserInput(link).path().split(u'/', Qt::SkipEmptyParts);
    QString slug = segments.isEmpty() ? QString() : segments.last();
    QStringList words;
    for (const QString& word : slug.split(u'-', Qt::SkipEmptyParts))
        words.append(word.left(1).toUpper() + word.mid(1));
    // A link with no path, a host alone for instance, falls back to "You".
    return words.isEmpty() ? QStringLiteral("You") : words.join(u' ');
}

}  // namespace

// The registered handler keeps a pointer to this object, which therefore has to stay alive, at the
// same address, for as long as the backend may call it.
OnboardingFunctions::OnboardingFunctions(LocalBackend& backend) : backend_(backend) {
    backend_.registerFunction(QStringLiteral("onboarding-coach"),
                              [this](const FunctionRequest& r) { return handle(r); });
}

void OnboardingFunctions::scriptFailure(const QString& action, Response response, int times) {
    // One copy is queued per call to answer; a count of 0 or less queues nothing.
    for (int i = 0; i < times; ++i)
        scripted_[action].append(response);
}

QList<QJsonObject> OnboardingFunctions::requests(const QString& action) const {
    QList<QJsonObject> out;
    for (const QJsonObject& r : requests_)
        if (r.value(u"action").toString() == action)
            out.append(r);
    return out;
}

Response OnboardingFunctions::handle(const FunctionRequest& request) {
    // A body that isn't a JSON object becomes an empty one, and is still recorded so that the
    // count of requests holds.
    const QJsonObject body = request.json.toObject();
    requests_.append(body);
    if (!request.user)
        return failure(401, QStringLiteral("Unauthorized"));
    const QString action = body.value(u"action").toString();
    // Comes after the sign-in check, so a 401 doesn't use up a scripted response, and before the
    // body checks, so a scripted one needs no valid body. A list that has run out stays in the
    // hash, hence the test for empty.
    if (auto it = scripted_.find(action); it != scripted_.end() && !it->isEmpty())
        return it->takeFirst();
    if (!hasText(body, "onboardingRunId"))
        return failure(400, QStringLiteral("onboardingRunId is required"));
    if (action == u"profile")
        return profile(body);
    if (action == u"goal")
        return goal(body);
    if (action == u"complete")
        return complete(body, *request.user);
    return failure(400, QStringLiteral("Unknown action"));
}

Response OnboardingFunctions::profile(const QJsonObject& body) {
    const QString link = body.value(u"linkedinUrl").toString().trimmed();
    if (link.isEmpty())
        return failure(400, QStringLiteral("linkedinUrl is required"));
    const QString name = nameFromLink(link);
    const QString markdown =
        QStringLiteral(
            "### %1\nProduct leader who ships with small teams.\n\n"
            "### Career\n- Eight years in product, the last three leading a platform team\n"
            "- Known for clear written plans\n\n"
            "### Company\nA growing software company; the latest round closed this spring.\n\n"
            "### Coaching angles\n- Speaking up earlier in leadership reviews\n"
            "- Turning plans into visible wins\n")
            .arg(name);
    Response response =
        Response::json(200, QJsonObject{{QStringLiteral("profileMarkdown"), markdown}});
    // The wait applies to the successful answer; the 400 above goes out at once.
    response.delayMs = profileDelayMs;
    return response;
}

Response OnboardingFunctions::goal(const QJsonObject& body) {
    for (const char* key : {"pathLabel", "focusQuestion", "focusAnswer"})
        if (!hasText(body, key))
            return failure(400, QStringLiteral("%1 is required").arg(QLatin1String(key)));
    const QString label = body.value(u"pathLabel").toString();
    // Presence alone counts here, whatever the value's type; complete() asks for a string instead.
    const bool hasProfile = body.contains(u"profileMarkdown");
    QJsonObject reply{
        {QStringLiteral("title"), QStringLiteral("%1: one visible step every week").arg(label)},
        {QStringLiteral("description"),
         hasProfile ? QStringLiteral("Built on what your profile shows and what you told me.")
                    : QStringLiteral("Built on what you told me.")},
        {QStringLiteral("timeframeDays"), 90}};
    Response response = Response::json(200, reply);
    response.delayMs = goalDelayMs;
    return response;
}

Response OnboardingFunctions::complete(const QJsonObject& body, const LocalUser& user) {
    // The keys are checked in this order and the first one that fails is named in the answer.
    for (const char* key : {"pathId", "goalText", "focusQuestion", "focusAnswer", "linkedinUrl",
                            "researchOutcome", "goalDraftOutcome"})
        if (!hasText(body, key))
            return failure(400, QStringLiteral("%1 is required").arg(QLatin1String(key)));
    // A number sent as text, "90" instead of 90, is refused.
    for (const char* key : {"timeframeDays", "researchRetryCount", "durationMs"})
        if (!body.value(QLatin1String(key)).isDouble())
            return failure(400, QStringLiteral("%1 must be a number").arg(QLatin1String(key)));
    // Trimming serves this test alone; the goal's title is stored as it was sent.
    if (body.value(u"goalText").toString().trimmed().isEmpty())
        return failure(400, QStringLiteral("goalText is empty"));

    const QJsonObject answers{{QStringLiteral("pathId"), body.value(u"pathId")},
                              {QStringLiteral("focusQuestion"), body.value(u"focusQuestion")},
                              {QStringLiteral("focusAnswer"), body.value(u"focusAnswer")},
                              {QStringLiteral("linkedinUrl"), body.value(u"linkedinUrl")},
                              {QStringLiteral("onboardingRunId"), body.value(u"onboardingRunId")}};
    // The answers are stored as JSON text inside a string column value, not as a nested object.
    QJsonObject patch{{QStringLiteral("onboarding_answers"),
                       QString::fromUtf8(QJsonDocument(answers).toJson(QJsonDocument::Compact))},
                      {QStringLiteral("onboarded"), true},
                      {QStringLiteral("updated_at"), nowText()}};
    // Without a profile the key stays out of the patch, so no empty background is written.
    if (body.value(u"profileMarkdown").isString())
        patch.insert(QStringLiteral("background_markdown"), body.value(u"profileMarkdown"));
    // Done before the goal is inserted: a caller with no profile row gets a 404 and no goal is
    // left behind.
    if (!backend_.tables().updateRow(QStringLiteral("profiles"), user.id, patch))
        return failure(404, QStringLiteral("Profile not found"));

    // Made here, not by the table, so that the answer can name the new row.
    const QString goalId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    backend_.tables().insertRow(
        QStringLiteral("goals"),
        QJsonObject{{QStringLiteral("id"), goalId},
                    {QStringLiteral("user_id"), user.id},
                    {QStringLiteral("path"), body.value(u"pathId")},
                    {QStringLiteral("title"), body.value(u"goalText")},
                    {QStringLiteral("timeframe_days"), body.value(u"timeframeDays")},
                    {QStringLiteral("status"), QStringLiteral("active")},
                    {QStringLiteral("created_at"), nowText()}});
    return Response::json(200, QJsonObject{{QStringLiteral("goalId"), goalId}});
}

}  // namespace tessarine::localbackend
