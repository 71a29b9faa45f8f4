/*
 * Answers the app's calendar calls from in-memory hashes keyed by the user's lower-cased e-mail
 * address, so a seed and a request meet on the same key whatever the letter case. Handlers take
 * the user from the request and answer 401 without one, before they look at the body. Connecting
 * takes two calls to the same function: the first stores a nonce and returns a consent link, the
 * second claims that nonce and adds an account. The list handler then shows, changes or removes
 * accounts, whether they were seeded or claimed. Events come from their own hash and are given out
 * once the user has at least one account.
 */
#include "CalendarFunctions.h"

#include <QJsonObject>
#include <QUrlQuery>
#include <QUuid>

namespace tessarine::localbackend {

namespace {

QJsonObject toJson(const CalendarAccount& account) {
    return QJsonObject{{QStringLiteral("id"), account.id},
                       {QStringLiteral("email"), account.email},
                       {QStringLiteral("source"), account.source},
                       {QStringLiteral("reachable"), account.reachable},
                       {QStringLiteral("calendars"), account.calendars},
                       {QStringLiteral("selected"), QJsonArray::fromStringList(account.selected)}};
}

}  // namespace

// The registered lambdas hold `this`, so the object must stay alive and at the same address for as
// long as the backend can call them.
CalendarFunctions::CalendarFunctions(LocalBackend& backend) : backend_(backend) {
    backend_.registerFunction(QStringLiteral("google-calendar-events-fetch"),
                              [this](const FunctionRequest& r) { return events(r); });
    backend_.registerFunction(QStringLiteral("google-calendar-connect"),
                              [this](const FunctionRequest& r) { return connect(r); });
    backend_.registerFunction(QStringLiteral("google-calendar-list"),
                              [this](const FunctionRequest& r) { return list(r); });
}

// Appends without comparing ids. If two accounts of one user share an id, select and disconnect
// act on the first.
void CalendarFunctions::addAccount(const QString& userEmail, CalendarAccount account) {
    accounts_[userEmail.toLower()].append(std::move(account));
}

// Replaces the user's earlier events, unlike addAccount, which adds to what is there.
void CalendarFunctions::setEvents(const QString& userEmail, QJsonArray events) {
    events_.insert(userEmail.toLower(), std::move(events));
}

// Returns a copy, and an empty list for an unknown user, without creating an entry for that user.
QList<CalendarAccount> CalendarFunctions::accounts(const QString& userEmail) const {
    return accounts_.value(userEmail.toLower());
}

// Two different states answer 401, no signed-in user and no connected account, and the error text
// tells them apart. The time zone must be present as text, but its value does not change which
// events come back.
Response CalendarFunctions::events(const FunctionRequest& request) {
    if (!request.user)
        return failure(401, QStringLiteral("Not signed in"));
    const QString user = request.user->email.toLower();
    if (accounts_.value(user).isEmpty())
        return failure(401, QStringLiteral("No Google Calendar connected"));
    if (!request.json.toObject().value(QStringLiteral("timezone")).isString())
        return failure(400, QStringLiteral("timezone is required"));
    // A user with an account but no seeded events gets an empty array.
    return Response::json(200, events_.value(user));
}

Response CalendarFunctions::connect(const FunctionRequest& request) {
    if (!request.user)
        return failure(401, QStringLiteral("Not signed in"));
    const QString user = request.user->email.toLower();
    const QJsonObject body = request.json.toObject();
    // Anything but "claim", a missing action included, starts a new connection. Starting twice
    // leaves both nonces pending.
    if (body.value(QStringLiteral("action")).toString() != u"claim") {
        const QString nonce = QUuid::createUuid().toString(QUuid::WithoutBraces);
        pendingNonces_.insert(nonce, user);
        lastNonce_ = nonce;
        QUrl consent = backend_.url().resolved(QUrl(QStringLiteral("calendar/consent")));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("nonce"), nonce);
        consent.setQuery(query);
        return Response::json(200, QJsonObject{{QStringLiteral("url"), consent.toString()},
                                               {QStringLiteral("nonce"), nonce}});
    }
    // From here on the call is a claim. A missing or non-text nonce becomes an empty string, which
    // the check below refuses.
    const QString nonce = body.value(QStringLiteral("nonce")).toString();
    // A nonce is claimed once, and only by the user who started its connection.
    if (pendingNonces_.value(nonce) != user || nonce.isEmpty()) {
        // An unknown nonce looks up as an empty string and so does not match the user. The refusal
        // comes before the removal below, so another user's failed attempt leaves the nonce
        // claimable by its owner.
        return Response::json(400,
                              QJsonObject{{QStringLiteral("error"),
                                           QStringLiteral("This connection link is not valid.")},
                                          {QStringLiteral("step"), QStringLiteral("claim")}});
    }
    pendingNonces_.remove(nonce);
    // Cleared only when the newest nonce is the one claimed. After starting A and then B, claiming
    // A leaves B here.
    if (lastNonce_ == nonce)
        lastNonce_.clear();
    CalendarAccount account;
    // The counter is shared by all users and goes up before use, so the first claimed account is
    // "dedicated-1" and the next "dedicated-2", whoever claims it.
    account.id = QStringLiteral("dedicated-") + QString::number(++claimed_);
    account.email = dedicatedAccountEmail;
    account.source = QStringLiteral("dedicated");
    account.calendars = QJsonArray{QJsonObject{{QStringLiteral("id"), dedicatedAccountEmail},
                                               {QStringLiteral("summary"), dedicatedAccountEmail},
                                               {QStringLiteral("primary"), true}}};
    accounts_[user].append(account);
    return Response::json(200, QJsonObject{{QStringLiteral("email"), account.email}});
}

Response CalendarFunctions::list(const FunctionRequest& request) {
    if (!request.user)
        return failure(401, QStringLiteral("Not signed in"));
    // A reference into the stored hash, so the edits below reach the user's real list. The lookup
    // also creates an empty list for a user who has none.
    QList<CalendarAccount>& accounts = accounts_[request.user->email.toLower()];
    const QJsonObject body = request.json.toObject();
    const QString action = body.value(QStringLiteral("action")).toString();
    if (action == u"list") {
        QJsonArray out;
        for (const CalendarAccount& account : accounts)
            out.append(toJson(account));
        return Response::json(200, QJsonObject{{QStringLiteral("accounts"), out}});
    }
    // Checked before the account lookup, so an unknown action is a 400 even when the account id is
    // unknown too.
    if (action != u"select" && action != u"disconnect")
        return failure(400, QStringLiteral("Unknown action"));
    const QString accountId = body.value(QStringLiteral("account_id")).toString();
    for (qsizetype i = 0; i < accounts.size(); ++i) {
        if (accounts[i].id != accountId)
            continue;
        if (action == u"disconnect") {
            // Removing shifts the later indexes, which does no harm because the function returns
            // right after this step.
            accounts.removeAt(i);
        } else {
            const QJsonValue ids = body.value(QStringLiteral("calendar_ids"));
            if (!ids.isArray())
                return failure(400, QStringLiteral("calendar_ids must be a list"));
            // Gathered in a local list first, so a non-text id later in the array leaves the old
            // selection untouched. An empty array clears the selection. The ids are not compared
            // with the account's calendars.
            QStringList selected;
            for (const QJsonValue& id : ids.toArray()) {
                if (!id.isString())
                    return failure(400, QStringLiteral("calendar ids are texts"));
                selected.append(id.toString());
            }
            accounts[i].selected = selected;
        }
        return Response::json(200, QJsonObject{{QStringLiteral("ok"), true}});
    }
    return failure(404, QStringLiteral("Calendar account not found"));
}

}  // namespace tessarine::localbackend
