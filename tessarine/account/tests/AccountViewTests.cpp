#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include "AccountFixture.h"
#include "QmlView.h"
#include "RestStore.h"
#include "account/AboutMeStore.h"
#include "account/AuthStore.h"
#include "account/ProfileStore.h"
#include "design/AppIcon.h"
#include "design/TextLineSpacing.h"
#include "foundation/Json.h"
#include "platform/Analytics.h"

namespace tessarine::testing {
namespace {

// One view of the account folder over real stores.
class View : public QmlView {
public:
    View(const QString& file, const QVariantMap& properties, QSize size)
        : QmlView(
              {QUrl(QStringLiteral("qrc:/qt/qml/Tessarine/account/qml/") + file), {}, properties},
              size) {}
    QImage screenshot(const QString& name) {
        return QmlView::screenshot(QStringLiteral("account"), name);
    }
    // Opens (or closes) a section card and waits until its body has stopped moving: what lies in
    // a body still opening is cut off by it and takes no click yet.
    void toggleCard(const QString& title) {
        click(find(QStringLiteral("sectionHeader_") + title));
        QQuickItem* body = find(QStringLiteral("sectionBody_") + title);
        // No height is ever -1, so the first pass cannot count as still; at least two samples 20
        // ms apart have to agree.
        double last = -1;
        EXPECT_TRUE(waitFor([&] {
            spin(20);
            // Equal heights alone could be two samples taken before the body began to move, so
            // clipping must have ended as well.
            const bool still = body->height() == last && !body->clip();
            last = body->height();
            // A closed body counts as settled once it is hidden at height 0, whether or not it
            // still clips.
            return still || (!body->isVisible() && last == 0);
        }));
    }
};

class AccountViewTest : public AccountTest {
protected:
    void SetUp() override {
        AccountTest::SetUp();
        // Expected texts such as "12,345 characters extracted" and "Mar 1, 2025" are in US form,
        // so the default locale is pinned here and not taken from the machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void TearDown() override {
        // The default locale belongs to the whole process; setting the C locale keeps US English
        // from reaching tests that run later.
        QLocale::setDefault(QLocale::c());
        AccountTest::TearDown();
    }
    // Counts the screen views already delivered to the recording client, so a test can tell one
    // report from several.
    size_t screens(const QString& name) const {
        size_t n = 0;
        for (const auto& call : analytics->delivered(RecordingAnalyticsClient::Kind::Screen))
            n += call.name == name ? 1 : 0;
        return n;
    }
};

TEST_F(AccountViewTest, TheSignInScreenShowsTheLastErrorAndStartsASignInPerPress) {
    AuthStore::Options options;
    // The browser refuses at once, so each press ends with an error.
    AuthStore* storePtr = nullptr;
    // The callback goes into the options before the store exists, so it reaches the store through
    // storePtr, captured by reference and filled in before the first press.
    options.openBrowser = [&](const QUrl&) {
        storePtr->handleOpenURL(QStringLiteral(
            "tessarine://auth/"
            "callback?error=access_denied&error_description=Access+was+denied+by+the+"
            "account+owner+because+this+device+is+not+yet+trusted+for+sign-in"));
    };
    AuthStore store(*client, options);
    storePtr = &store;
    View view(QStringLiteral("AuthView.qml"), {{"authStore", QVariant::fromValue(&store)}},
              QSize(900, 600));
    ASSERT_NE(view.root(), nullptr);
    EXPECT_EQ(screens(QStringLiteral("Auth")), 1u);
    EXPECT_FALSE(view.find("authError")->isVisible());
    // The application's icon, the whistle the tray shows too, not a letter of its own.
    const QImage shot = view.screenshot(QStringLiteral("AuthView"));
    QQuickItem* icon = view.find("appIcon");
    EXPECT_EQ(icon->width(), 96);
    // The icon is compared with the image drawn directly. A share of 0.02 of 96 by 96 pixels is
    // about 184 pixels, which leaves room for small rendering differences but not for another
    // picture.
    EXPECT_LT(QmlView::differingShare(shot, icon, design::AppIcon::image(96)), 0.02);

    view.click(view.find("signInButton"));
    ASSERT_TRUE(waitFor([&] { return !store.errorMessage().isEmpty(); }));
    // The store's message changes first; the page's bindings and layout need a few turns of the
    // event loop before visibility and sizes can be read.
    spin(30);
    QQuickItem* error = view.find("authError");
    EXPECT_TRUE(error->isVisible());
    // The long description from the callback cannot fit on one line of at most 300 pixels, so a
    // height above 20 shows that it wrapped.
    EXPECT_LE(error->width(), 300);
    EXPECT_GT(error->height(), 20) << "a long error wraps onto several lines";
    const QQuickItem* button = view.find("signInButton");
    EXPECT_GT(error->y(), button->y()) << "the error stands below the button";
    view.screenshot(QStringLiteral("AuthView-error"));

    view.click(view.find("signInButton"));
    // The wait goes by the count of failures and not by the message, because the message of the
    // first press may still be standing and would end the wait at once.
    ASSERT_TRUE(waitFor([&] { return eventCount(QStringLiteral("signin_failed")) == 2; }));
    EXPECT_EQ(eventCount(QStringLiteral("signin_started")), 2u);
}

// A signed-in user with one profile row and the two stores the page takes. The fixture owns the
// stores, so a test can read or change them behind the open page.
class AboutMeViewTest : public AccountViewTest {
protected:
    void SetUp() override {
        AccountViewTest::SetUp();
        // Signing in comes first: the user id keys the profile, goal and resume rows, and both
        // stores work through this client and its session.
        session = signIn(*client);
        userId = json::uuidString(session.user.id);
        profile = std::make_unique<ProfileStore>(*client);
        aboutMe = std::make_unique<AboutMeStore>(*client);
        backend->tables().insertRow("profiles", {{"id", userId},
                                                 {"full_name", "Ada Lovelace"},
                                                 {"job_title", "Analyst"},
                                                 {"computed_user_system_prompt", "Be direct."}});
    }
    void addGoal(const QString& title, const QString& status, const QString& created,
                 const QString& path) {
        // Writes straight to the table, so a goal has to be added before the page loads to appear
        // in it. ids keeps the order of the calls: ids[0] is the first goal added, wherever the
        // page shows it.
        const QString id = json::newUuidString();
        backend->tables().insertRow("goals", {{"id", id},
                                              {"user_id", userId},
                                              {"path", path},
                                              {"title", title},
                                              {"timeframe_days", 60},
                                              {"status", status},
                                              {"created_at", created}});
        ids.append(id);
    }
    // 939 wide: the page beside the sidebar in a window of the default 1200.
    // A resume of 12,345 characters.
    void addResume(const QString& filename) {
        // The file name travels in the summary column, and the length of the content gives the
        // character count the page prints.
        backend->tables().insertRow("docs", {{"id", json::newUuidString()},
                                             {"user_id", userId},
                                             {"doc_type", "custom"},
                                             {"title", "Resume"},
                                             {"summary", filename},
                                             {"content", QString(12345, u'x')}});
    }
    // Opens the page over the fixture's stores and returns once they have loaded. The page holds
    // plain pointers to them, so the view has to be destroyed before either store is replaced or
    // goes away.
    std::unique_ptr<View> open(QSize size = QSize(939, 1400)) {
        auto view = std::make_unique<View>(
            QStringLiteral("AboutMeView.qml"),
            QVariantMap{{"profileStore", QVariant::fromValue(profile.get())},
                        {"aboutMeStore", QVariant::fromValue(aboutMe.get())}},
            size);
        // A page that failed to load is handed back as it is, so the caller's check of root()
        // reports it at once instead of after a wait for stores nobody loads.
        if (!view->root())
            return view;
        // A failed profile load ends the wait too; goals have to load for it to end before its
        // time limit.
        waitFor([&] {
            return aboutMe->hasLoadedGoals() &&
                   (profile->hasLoadedProfile() || !profile->profileLoadError().isEmpty());
        });
        spin(50);
        return view;
    }

    AuthSession session;
    QString userId;
    QStringList ids;
    std::unique_ptr<ProfileStore> profile;
    std::unique_ptr<AboutMeStore> aboutMe;
};

// Counts the warnings Qt logs while it lives (a binding that reads a missing object is one).
class WarningCounter {
public:
    // Qt takes a plain function as handler, so the state it writes to is static and shared by all
    // counters. Only one may live at a time: a second would save handle as its own previous
    // handler, and handle would then call itself without end. The state is reset before the
    // handler is installed, so nothing from an earlier counter is counted.
    WarningCounter() {
        count_ = 0;
        messages_.clear();
        previous_ = qInstallMessageHandler(&WarningCounter::handle);
    }
    ~WarningCounter() { qInstallMessageHandler(previous_); }
    int count() const { return count_; }
    const QStringList& messages() const { return messages_; }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        // Debug and info messages are passed on without being counted.
        if (type == QtWarningMsg || type == QtCriticalMsg) {
            ++count_;
            messages_.append(text);
        }
        // Messages go on to the handler that was installed before, so counting takes nothing out
        // of the log.
        if (previous_)
            previous_(type, context, text);
    }
    static inline QtMessageHandler previous_ = nullptr;
    static inline int count_ = 0;
    static inline QStringList messages_;
};

TEST_F(AboutMeViewTest, APageGivenNoStoreMakesItsOwnWithoutAWarning) {
    // Stands before the view so that warnings logged while the page is being created are counted
    // too.
    WarningCounter warnings;
    View view(QStringLiteral("AboutMeView.qml"),
              {{"profileStore", QVariant::fromValue(profile.get())}}, QSize(1000, 1400));
    ASSERT_NE(view.root(), nullptr);
    spin(50);
    EXPECT_NE(view.root()->property("aboutMeStore").value<AboutMeStore*>(), nullptr);
    EXPECT_EQ(warnings.count(), 0) << warnings.messages().join(u'\n').toStdString();
}

TEST_F(AboutMeViewTest, ThePageLoadsBothStoresAndShowsGoalsResumeAndProfile) {
    // ids[0] is this older, completed goal and ids[1] the newer, active one, so the order of
    // insertion is the reverse of the order the page has to show.
    addGoal(QStringLiteral("Ship the quarterly plan with a title long enough that a folded row has "
                           "to cut it short"),
            QStringLiteral("completed"), QStringLiteral("2025-01-05T10:00:00Z"),
            QStringLiteral("ahead"));
    addGoal(QStringLiteral("Speak first in the weekly review"), QStringLiteral("active"),
            QStringLiteral("2025-03-01T10:00:00Z"), QStringLiteral("confidence"));
    addResume(QStringLiteral("Ada Lovelace CV.pdf"));
    auto view = open();
    ASSERT_NE(view->root(), nullptr);
    EXPECT_EQ(screens(QStringLiteral("About Me")), 1u);
    // Closed cards: the header accessories only.
    EXPECT_EQ(view->find("activeGoalsPill")->property("text").toString(), u"1 active");
    EXPECT_EQ(view->find("resumeHeaderName")->property("text").toString(), u"Ada Lovelace CV.pdf");
    EXPECT_TRUE(view->shown("goalFullCard").isEmpty());
    view->screenshot(QStringLiteral("AboutMeView-closed"));

    for (const char* card :
         {"Goals", "Resume", "Profile", "Your Background", "Custom Instructions"})
        view->toggleCard(QString::fromUtf8(card));
    // The file name stands in for the body only while the card is closed; once open, the body
    // shows the resume itself.
    EXPECT_FALSE(view->find("resumeHeaderName")->isVisible())
        << "the name leaves the header while open";
    EXPECT_EQ(view->find("resumeCount")->property("text").toString(),
              u"12,345 characters extracted");
    EXPECT_EQ(view->find("field_fullName")->property("text").toString(), u"Ada Lovelace");
    EXPECT_EQ(view->find("instructionsEditor")->property("text").toString(), u"Be direct.");
    // Newest first: the active goal as a full card, the completed one folded.
    ASSERT_EQ(view->shown("goalFullCard").size(), 1);
    ASSERT_EQ(view->shown("goalCompactRow").size(), 1);
    // A smaller y is higher up on the page, so the goal of March stands above the goal of January.
    EXPECT_LT(view->find("goalCard_" + ids[1])->y(), view->find("goalCard_" + ids[0])->y());
    const QString line = view->shown("goalTimeframe").first()->property("text").toString();
    // 60 is the timeframe_days that addGoal writes, and the date comes from created_at. At 10:00
    // UTC it is March 1 from UTC-10 to UTC+13, so a conversion to local time seldom changes the
    // text.
    EXPECT_EQ(line, u"60-day goal · started Mar 1, 2025");
    view->screenshot(QStringLiteral("AboutMeView-open"));

    // Typing without saving reaches the store at once; "Save" writes it.
    auto* name = qobject_cast<QQuickItem*>(view->find("field_fullName"));
    // Typed keys replace the selection; without it they would be added to "Ada Lovelace".
    QMetaObject::invokeMethod(name, "selectAll");
    view->type(name, QStringLiteral("Ada King"));
    EXPECT_EQ(profile->fullName(), u"Ada King");
    view->click(view->find("saveProfileButton"));
    ASSERT_TRUE(waitFor([&] { return profile->didSave(); }));
    spin(30);
    EXPECT_TRUE(view->find("savedText")->isVisible());
    // didSave is the store's own word; the row in the table shows that the name was really
    // written.
    EXPECT_EQ(backend->tables().rows("profiles").first().toObject().value(u"full_name").toString(),
              u"Ada King");
}

TEST_F(AboutMeViewTest, GoalCardsEditCompleteFoldAndReactivate) {
    addGoal(QStringLiteral("Speak first"), QStringLiteral("active"),
            QStringLiteral("2025-03-01T10:00:00Z"), QStringLiteral("confidence"));
    auto view = open();
    ASSERT_NE(view->root(), nullptr);
    view->toggleCard(QStringLiteral("Goals"));
    // This one card item is used through editing, completing and reactivating, so the test relies
    // on the page updating the card in place instead of building a new one after each change.
    QQuickItem* card = view->find("goalCard_" + ids[0]);
    // Searches inside this card only and looks afresh on each call, so a part that appears later
    // is found as well.
    auto child = [&](const char* name) { return View::findIn(card, QString::fromUtf8(name)); };
    EXPECT_FALSE(child("goalSaveButton")->isVisible());
    EXPECT_FALSE(child("goalCollapseButton")->isVisible()) << "an active goal cannot be folded";

    // Blanks around the stored text leave "Save" hidden; clearing shows it disabled.
    card->setProperty("title", QStringLiteral("  Speak first \n"));
    spin(20);
    EXPECT_FALSE(child("goalSaveButton")->isVisible());
    // Trimmed, this is an empty title: it differs from the stored one, so "Save" shows, but there
    // is nothing to save, so it cannot be pressed.
    card->setProperty("title", QStringLiteral("   "));
    spin(20);
    EXPECT_TRUE(child("goalSaveButton")->isVisible());
    EXPECT_FALSE(child("goalSaveButton")->isEnabled());

    card->setProperty("title", QStringLiteral("  Speak first, every week  "));
    spin(20);
    view->click(child("goalSaveButton"));
    // The store gets the title without its outer blanks. The card then takes that text back, which
    // makes field and store equal again and hides "Save".
    ASSERT_TRUE(waitFor([&] { return aboutMe->goals()[0].title == u"Speak first, every week"; }));
    spin(30);
    EXPECT_EQ(card->property("title").toString(), u"Speak first, every week")
        << "the trimmed title comes back";
    EXPECT_FALSE(child("goalSaveButton")->isVisible());

    view->click(child("goalCompleteButton"));
    ASSERT_TRUE(waitFor([&] { return !aboutMe->goals()[0].isActive(); }));
    spin(30);
    // Completing a goal folds its card without a further click.
    EXPECT_TRUE(child("goalCompactRow")->isVisible());
    EXPECT_EQ(child("goalStatusPill")->property("text").toString(), u"Completed");
    EXPECT_FALSE(view->find("activeGoalsPill")->isVisible()) << "no active goal, no pill";
    view->screenshot(QStringLiteral("GoalCard-folded"));

    // Unfolding a completed goal changes only how it is shown: its title stays read-only and its
    // status stays completed until "Reactivate" is pressed.
    view->click(child("goalCompactRow"));
    EXPECT_TRUE(child("goalFullCard")->isVisible());
    EXPECT_TRUE(child("goalReactivateButton")->isVisible());
    EXPECT_TRUE(child("goalReadOnlyTitle")->isVisible());
    view->screenshot(QStringLiteral("GoalCard-completed-open"));
    view->click(child("goalCollapseButton"));
    EXPECT_TRUE(child("goalCompactRow")->isVisible());

    // The reactivate button lies in the full card, so the row folded just before has to be opened
    // again first.
    view->click(child("goalCompactRow"));
    view->click(child("goalReactivateButton"));
    ASSERT_TRUE(waitFor([&] { return aboutMe->goals()[0].isActive(); }));
    spin(30);
    EXPECT_TRUE(child("goalCompleteButton")->isVisible());
}

TEST_F(AboutMeViewTest, TheNewGoalFormOpensFreshAndStaysOpenWhenTheStoreRefuses) {
    auto view = open();
    ASSERT_NE(view->root(), nullptr);
    view->toggleCard(QStringLiteral("Goals"));
    EXPECT_TRUE(view->find("noGoalsLine")->isVisible());
    view->click(view->find("newGoalButton"));
    QQuickItem* form = view->find("newGoalForm");
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(view->find("noGoalsLine")->isVisible())
        << "with the form open the list area is empty";
    // A fresh form starts with the path "ahead" and 30 days; the choices made further down differ
    // from both, so kept values cannot be mistaken for reset ones.
    EXPECT_EQ(form->property("path").toString(), u"ahead");
    EXPECT_EQ(form->property("timeframeDays").toInt(), 30);
    EXPECT_TRUE(view->find("newGoalPlaceholder")->isVisible());
    EXPECT_FALSE(view->find("createGoalButton")->isEnabled());

    // The placeholder goes by the raw text and the button by the trimmed one: three blanks hide
    // the placeholder but still leave nothing to create.
    form->setProperty("title", QStringLiteral("   "));
    spin(20);
    EXPECT_FALSE(view->find("newGoalPlaceholder")->isVisible())
        << "blanks already hide the placeholder";
    EXPECT_FALSE(view->find("createGoalButton")->isEnabled());
    form->setProperty("title", QStringLiteral("Get promoted"));
    view->click(view->find("focusChip_job"));
    view->click(view->find("timeframeChip_90"));
    EXPECT_EQ(form->property("path").toString(), u"job");
    EXPECT_EQ(form->property("timeframeDays").toInt(), 90);
    view->screenshot(QStringLiteral("NewGoalForm"));

    // A refused insert: the store reports it and the form keeps everything the user entered.
    localbackend::Fault refuse;
    // The fault names POST, so only the insert is refused and reading goals from the same path is
    // left alone.
    refuse.method = "POST";
    refuse.pathPrefix = QStringLiteral("/rest/v1/goals");
    refuse.response = localbackend::Response::json(
        400, QJsonObject{{"code", "23514"}, {"message", "new row violates check constraint"}});
    backend->addFault(refuse);
    view->click(view->find("createGoalButton"));
    ASSERT_TRUE(waitFor([&] { return !aboutMe->errorMessage().isEmpty(); }));
    spin(30);
    EXPECT_TRUE(view->find("errorLine")->isVisible());
    EXPECT_EQ(view->find("errorLine")->property("text").toString(), aboutMe->errorMessage());
    // Looked up again instead of reusing the old pointer, so that a form closed by the refusal
    // would be noticed here.
    form = view->find("newGoalForm");
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->property("title").toString(), u"Get promoted");
    EXPECT_EQ(form->property("path").toString(), u"job");

    // Accepted (answered the way the real table fills in id, status and creation time): the form
    // closes and the new goal is the first card.
    const QString id = json::newUuidString();
    localbackend::Fault accept;
    accept.method = "POST";
    accept.pathPrefix = QStringLiteral("/rest/v1/goals");
    // This reply takes the place of the table's answer, so it has to hold the whole new goal. Its
    // id is the one the card is looked up by below, and path, title and days repeat what the form
    // sent.
    accept.response =
        localbackend::Response::json(201, QJsonObject{{"id", id},
                                                      {"path", "job"},
                                                      {"title", "Get promoted"},
                                                      {"timeframe_days", 90},
                                                      {"status", "active"},
                                                      {"created_at", "2025-06-01T09:00:00Z"}});
    backend->addFault(accept);
    view->click(view->find("createGoalButton"));
    // The refused insert left the list empty, so the first goal to appear can only come from the
    // accepted one.
    ASSERT_TRUE(waitFor([&] { return !aboutMe->goals().isEmpty(); }));
    spin(30);
    EXPECT_TRUE(view->shown("newGoalForm").isEmpty());
    EXPECT_TRUE(view->find("newGoalButton")->isVisible());
    EXPECT_NE(view->find("goalCard_" + id), nullptr);
    EXPECT_EQ(view->find("activeGoalsPill")->property("text").toString(), u"1 active");

    // The profile store's message wins the error line.
    awaitTask(client->auth().signOut());
    awaitTask(profile->saveProfile());
    spin(30);
    EXPECT_EQ(view->find("errorLine")->property("text").toString(), u"Not authenticated");
    view->screenshot(QStringLiteral("AboutMeView-error"));
}

// The header's toggle opens and closes the body over a moment instead of all at once.
TEST_F(AboutMeViewTest, ASectionCardOpensAndClosesGradually) {
    auto view = open();
    ASSERT_NE(view->root(), nullptr);
    QQuickItem* header = view->find("sectionHeader_Profile");
    QQuickItem* body = view->find("sectionBody_Profile");
    EXPECT_FALSE(body->isVisible());

    // A bare click instead of toggleCard, which would wait until the movement is over; here the
    // height is wanted at its very start.
    view->click(header, 0);
    const double opening = body->height();
    // Starts at 0, and a height of 0 never counts as settled, so a body that has not begun to open
    // cannot end the wait. With samples of 120, 300 and 300 the third one settles it and full is
    // 300.
    double full = 0;
    ASSERT_TRUE(waitFor([&] {
        spin(20);
        const bool settled = body->height() > 0 && body->height() == full;
        full = body->height();
        return settled;
    }));
    EXPECT_LT(opening, full / 2) << "the body opened at once";

    view->click(header, 0);
    EXPECT_TRUE(body->isVisible()) << "the body closed at once";
    // With a full height of 300 the body had to be below 150 right after opening and has to be
    // above 150 right after closing.
    EXPECT_GT(body->height(), full / 2);
    EXPECT_TRUE(waitFor([&] { return !body->isVisible(); }));
}

TEST_F(AboutMeViewTest, TheResumeButtonOpensAFileDialogWhoseChoiceIsUploaded) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Ada CV.md"));
    QFile cv(path);
    ASSERT_TRUE(cv.open(QIODevice::WriteOnly));
    cv.write("# Ada Lovelace");
    // Closing writes the buffered text to disk, where the page will read it.
    cv.close();
    WarningCounter warnings;
    auto view = open();
    ASSERT_NE(view->root(), nullptr);
    view->toggleCard(QStringLiteral("Resume"));
    // A dialog is an object but no visual item, so it is looked up among the root's child objects
    // and not with find().
    QObject* dialog = view->root()->findChild<QObject*>(QStringLiteral("resumeDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->property("nameFilters").toStringList(),
              QStringList{QStringLiteral("Resume (*.pdf *.txt *.docx *.md)")});
    // The test's home has no documents folder: the dialog opens at home, not where the process
    // was started.
    ASSERT_FALSE(
        QFileInfo::exists(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)));
    EXPECT_EQ(dialog->property("currentFolder").toUrl(), QUrl::fromLocalFile(QDir::homePath()));

    // Cancelled: nothing is sent. Chosen: the file is read and uploaded as the resume.
    view->click(view->find("uploadResumeButton"));
    ASSERT_TRUE(waitFor([&] { return dialog->property("visible").toBool(); }));
    spin(50);
    view->screenshot(QStringLiteral("AboutMeView-resumeDialog"));
    // Calling reject, and later accept, by name stands in for the dialog's buttons, which the test
    // does not click.
    QMetaObject::invokeMethod(dialog, "reject");
    spin(30);
    EXPECT_FALSE(aboutMe->isUploadingResume());
    EXPECT_FALSE(aboutMe->resume());
    // The file as the person would pick it: the dialog opens on it, and they choose it.
    dialog->setProperty("currentFolder", QUrl::fromLocalFile(folder.path()));
    dialog->setProperty("selectedFile", QUrl::fromLocalFile(path));
    view->click(view->find("uploadResumeButton"));
    ASSERT_TRUE(waitFor([&] { return dialog->property("visible").toBool(); }));
    QMetaObject::invokeMethod(dialog, "accept");
    // The resume was still empty after the cancelled dialog, so a value here can only come from
    // the chosen file.
    ASSERT_TRUE(waitFor([&] { return aboutMe->resume().has_value(); }));
    EXPECT_EQ(aboutMe->resume()->filename, u"Ada CV.md");
    EXPECT_EQ(warnings.count(), 0) << warnings.messages().join(u'\n').toStdString();
}

// Both editors of the page set their lines 2 points apart, also for text loaded or typed later,
// and the spacing is no step an undo could take back.
TEST_F(AboutMeViewTest, TheBackgroundAndInstructionsEditorsSpaceTheirLines) {
    auto view = open();
    ASSERT_NE(view->root(), nullptr);
    view->toggleCard(QStringLiteral("Your Background"));
    view->toggleCard(QStringLiteral("Custom Instructions"));
    // Set through the store while the editor is already open, so this text arrives after the
    // editor was first laid out. The instructions editor keeps the text of the profile row.
    profile->setBackgroundMarkdown(QStringLiteral("Led the platform team.\nShipped billing."));
    spin(20);
    for (const char* name : {"backgroundEditor", "instructionsEditor"}) {
        QQuickItem* editor = view->find(QString::fromUtf8(name));
        ASSERT_NE(editor, nullptr);
        // The property holds Qt Quick's wrapper; line spacing and the undo history belong to the
        // QTextDocument behind it.
        QTextDocument* document =
            editor->property("textDocument").value<QQuickTextDocument*>()->textDocument();
        EXPECT_TRUE(design::TextLineSpacing::isSpaced(*document, 2)) << name;
        // Nothing has been typed yet, so an available undo could only be the spacing recorded as
        // an edit.
        EXPECT_FALSE(document->isUndoAvailable()) << name;
    }

    QQuickItem* background = view->find("backgroundEditor");
    background->forceActiveFocus();
    // The cursor goes to the end of the text, so that Return opens a new last line instead of
    // splitting one.
    background->setProperty("cursorPosition", background->property("length"));
    QTest::keyClick(&view->window(), Qt::Key_Return);
    view->type(background, QStringLiteral("Mentor"));
    QTextDocument* document =
        background->property("textDocument").value<QQuickTextDocument*>()->textDocument();
    // Two loaded lines and the one opened by Return. The new block has to be spaced like the
    // others although it came from a key press.
    EXPECT_EQ(document->blockCount(), 3);
    EXPECT_TRUE(design::TextLineSpacing::isSpaced(*document, 2));
    EXPECT_TRUE(profile->backgroundMarkdown().endsWith(u"\nMentor"));
}

// At 716 pixels the page beside the sidebar is 455 wide: every text stays inside its card, and a
// goal's timeframe line gives way to its pills and the collapse button.
TEST_F(AboutMeViewTest, EveryTextFitsThePageOfANarrowWindow) {
    {
        // The block ends this view's life before the store it points to is replaced below.
        auto empty = open(QSize(455, 1400));
        ASSERT_NE(empty->root(), nullptr);
        empty->toggleCard(QStringLiteral("Goals"));
        const QStringList cut = QmlView::cutOffTexts(empty->root());
        EXPECT_TRUE(cut.isEmpty()) << cut.join(u'\n').toStdString();
    }
    // The old store has already loaded its empty list, so open() would not wait for the goals
    // added next. A new store has loaded nothing yet and makes it wait.
    aboutMe = std::make_unique<AboutMeStore>(*client);
    addGoal(QStringLiteral("Lead the design review every other week without notes"),
            QStringLiteral("completed"), QStringLiteral("2025-01-05T10:00:00Z"),
            QStringLiteral("skill"));
    addGoal(QStringLiteral("Speak first in the weekly review"), QStringLiteral("active"),
            QStringLiteral("2025-03-01T10:00:00Z"), QStringLiteral("manager"));
    addResume(QStringLiteral("Ada Lovelace curriculum vitae 2025.pdf"));
    auto view = open(QSize(455, 2200));
    ASSERT_NE(view->root(), nullptr);
    for (const char* card :
         {"Goals", "Resume", "Profile", "Your Background", "Custom Instructions"})
        view->toggleCard(QString::fromUtf8(card));
    QQuickItem* completed = view->find("goalCard_" + ids[0]);
    // The completed goal is unfolded because its full card has both the timeframe line and the
    // collapse button; an active goal offers no collapse button.
    view->click(View::findIn(completed, QStringLiteral("goalCompactRow")));
    view->screenshot(QStringLiteral("AboutMeView-716"));

    const QStringList cut = QmlView::cutOffTexts(view->root());
    EXPECT_TRUE(cut.isEmpty()) << cut.join(u'\n').toStdString();
    QQuickItem* line = View::findIn(completed, QStringLiteral("goalTimeframe"));
    QQuickItem* collapse = View::findIn(completed, QStringLiteral("goalCollapseButton"));
    // The items may have different parents, and x() counts from the parent, so edges are compared
    // in scene coordinates. An item at scene x 20 and 300 wide has its right edge at 320.
    const auto rightOf = [](QQuickItem* item) { return item->mapToScene({item->width(), 0}).x(); };
    const auto leftOf = [](QQuickItem* item) { return item->mapToScene({0, 0}).x(); };
    EXPECT_LE(rightOf(line), leftOf(collapse)) << "the timeframe line runs under the button";
    for (const char* text : {"resumeName", "resumeCount"})
        EXPECT_LE(rightOf(view->find(QString::fromUtf8(text))),
                  leftOf(view->find("replaceResumeButton")))
            << text << " runs under the resume's buttons";
}

}  // namespace
}  // namespace tessarine::testing
