// libFuzzer target of the stand-in's REST grammar: whatever arrives as method, query and body,
// the tables answer with a status and never crash, hang or run request text as SQL.
//
// Input: the first line picks the method by its first letter ('G' GET, 'P' POST, 'A' or 'U'
// PATCH, 'D' DELETE; any other byte modulo four), asks for a single object when it holds a '1'
// and for the table of feedback cycles, which has embedded participants, when it holds a 'p'.
// The second line is the query string, the third the Prefer header, the rest the body.

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QUrlQuery>

#include <cstdint>

#include "LocalAuth.h"
#include "RestStore.h"

using namespace tessarine::localbackend;

namespace {

// Never destroyed: the process ends without tearing Qt down under the fuzzer's exit handlers.
QCoreApplication* app = nullptr;
RestStore* store = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    app = new QCoreApplication(*argc, *argv);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fuzz"));
    db.setDatabaseName(QStringLiteral(":memory:"));
    db.open();
    store = new RestStore(db);
    store->insertRow(QStringLiteral("meetings"),
                     QJsonObject{{"id", "6f9619ff-8b86-d011-b42d-00c04fc964ff"},
                                 {"user_id", "11111111-2222-3333-4444-555555555555"},
                                 {"title", "Weekly sync"},
                                 {"duration", 1800},
                                 {"insights", QJsonObject{{"a", 1}}}});
    // A cycle with one participant, so selects that embed have children to project.
    store->insertRow(QStringLiteral("feedback_360_cycles"),
                     QJsonObject{{"id", "0b7f3a52-4c1e-4d55-9a3b-2f6de1c0a901"},
                                 {"user_id", "11111111-2222-3333-4444-555555555555"},
                                 {"title", "Quarter review"}});
    store->insertRow(QStringLiteral("feedback_360_participants"),
                     QJsonObject{{"id", "5d2c8e11-7a40-4f6b-b0c9-3e8a71f4d622"},
                                 {"feedback_360_id", "0b7f3a52-4c1e-4d55-9a3b-2f6de1c0a901"},
                                 {"user_id", "11111111-2222-3333-4444-555555555555"},
                                 {"email", "grace@example.com"}});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QList<QByteArray> parts =
        QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)).split('\n');
    static const QByteArray methods[] = {"GET", "POST", "PATCH", "DELETE"};
    const uint8_t first = parts.value(0).isEmpty() ? 0 : uint8_t(parts.value(0).at(0));
    Request request;
    switch (first) {
        case 'G':
            request.method = methods[0];
            break;
        case 'P':
            request.method = methods[1];
            break;
        case 'A':
        case 'U':
            request.method = methods[2];
            break;
        case 'D':
            request.method = methods[3];
            break;
        default:
            request.method = methods[first % 4];
    }
    for (const auto& [k, v] :
         QUrlQuery(QString::fromUtf8(parts.value(1))).queryItems(QUrl::FullyDecoded)) {
        request.query.emplaceBack(k, v);
    }
    request.headers.emplaceBack(QByteArray("Prefer"), parts.value(2));
    if (parts.value(0).contains('1')) {
        request.headers.emplaceBack(QByteArray("Accept"), "application/vnd.pgrst.object+json");
    }
    request.body = parts.mid(3).join('\n');
    Identity identity;
    identity.caller = Identity::Caller::User;
    identity.user = LocalUser{QStringLiteral("11111111-2222-3333-4444-555555555555"),
                              QStringLiteral("ada@example.com"),
                              {}};
    const QString table = parts.value(0).contains('p') ? QStringLiteral("feedback_360_cycles")
                                                       : QStringLiteral("meetings");
    const Response response = store->handle(request, table, identity);
    if (response.status < 200 || response.status > 599)
        __builtin_trap();
    return 0;
}
