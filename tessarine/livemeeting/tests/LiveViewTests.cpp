#include <gtest/gtest.h>

#include <QtQml/qqml.h>
#include <QClipboard>
#include <QEasingCurve>
#include <QFont>
#include <QGuiApplication>
#include <QQmlListReference>
#include <QSignalSpy>
#include <QTest>

#include <array>
#include <functional>

#include "BackendFixture.h"
#include "LiveFunctions.h"
#include "QmlView.h"
#include "TestSupport.h"
#include "app/AppState.h"
#include "app/LiveRecordingForPage.h"
#include "foundation/LocalAISettings.h"
#include "livemeeting/LiveAsk.h"
#include "livemeeting/LiveBriefModel.h"
#include "livemeeting/RecordingSessionModel.h"

namespace tessarine::testing {
namespace {

using Speaker = TranscriptSegment::Speaker;

// The recording page over a real shared state, its brief and ask talking to the stand-in.
class LivePage : public BackendTest {
protected:
    // The base runs first because the lines below use its backend and client. The clients for
    // brief and ask are set through static calls, so they have to be in place before open() builds
    // a page that uses them. The start lies 75 seconds back, so the page opens on a recording
    // already under way rather than at zero.
    void SetUp() override {
        BackendTest::SetUp();
        live = std::make_unique<localbackend::LiveFunctions>(*backend);
        LiveBriefModel::setDefaultClient(client.get());
        LiveAsk::setClient(client.get());
        state.setRecordingStartTime(QDateTime::currentDateTime().addSecs(-75));
        state.setRecording(true);
    }
    // Takes things down in the reverse order: the page goes first, while its clients and the
    // backend still exist. The two static clients are raw pointers into this test's client and are
    // cleared before the base ends, so the next test does not start with a pointer to an object
    // that is gone.
    void TearDown() override {
        view.reset();
        LiveBriefModel::setDefaultClient(nullptr);
        LiveAsk::setClient(nullptr);
        live.reset();
        BackendTest::TearDown();
    }
    // Builds the page anew, handing it the fixture's recording and people store as initial
    // properties. A failed ASSERT here returns from open() only; the calling test goes on to its
    // next line.
    void open(QSize size = {1280, 820}) {
        view = std::make_unique<QmlView>(
            QmlView::Source{
                QUrl(u"qrc:/qt/qml/Tessarine/livemeeting/qml/RecordingSessionView.qml"_qs),
                {},
                {{u"recording"_qs, QVariant::fromValue<QObject*>(&recording)},
                 {u"peopleStore"_qs, QVariant::fromValue(state.peopleStorePointer())}}},
            size);
        ASSERT_TRUE(view->root());
        spin(30);
    }
    // Needs an opened view. The value is null when the page's property does not hold a session of
    // this type.
    RecordingSessionModel* session() const {
        return view->root()->property("session").value<RecordingSessionModel*>();
    }
    // Popups draw in the window's overlay, outside the page's own tree.
    QQuickItem* overlayItem(const QString& name) const {
        // Walks the window's item tree breadth first, so of two visible items with the same name
        // the one nearer the root is returned. A hidden item is passed over but its children are
        // still queued. The result is null when nothing fits, which lets tests poll this until a
        // popup has opened.
        QList<QQuickItem*> queue{view->window().contentItem()};
        while (!queue.isEmpty()) {
            QQuickItem* item = queue.takeFirst();
            if (item->objectName() == name && item->isVisible())
                return item;
            queue.append(item->childItems());
        }
        return nullptr;
    }
    // An item without a text property gives an empty string here, not an error, so a check for
    // empty text proves something only for items that have one.
    QString textOf(const char* name) const {
        return view->find(QString::fromUtf8(name))->property("text").toString();
    }
    void speak(QList<LiveTranscriptLine> lines) { state.setLiveTranscript(std::move(lines)); }

    // Member order matters: they are destroyed from the bottom up, so the page goes before the
    // recording it shows, the recording before the state it was built on, and the data root last.
    TempDataRoot root;
    std::unique_ptr<localbackend::LiveFunctions> live;
    AppState state;
    LiveRecordingForPage recording{state};
    std::unique_ptr<QmlView> view;
};

// The tests count on details of these lines. "budget" stands in the second and the fourth, which
// the search test counts as matches; the second carries markup to show that text is not rendered
// as HTML; and the speakers run Them, Them, Me, Them, which decides how many speaker labels
// appear.
const QList<LiveTranscriptLine> conversation = {
    {u"Them-0"_qs, Speaker::Them,
     u"Morning! Quick standup: what did you do yesterday, and are you blocked?"_qs, 0, false, 0},
    {u"Them-1"_qs, Speaker::Them, u"<b>Bold</b> claims aside, the budget moved 10 percent."_qs, 3,
     false, 0},
    {u"Me-0"_qs, Speaker::Me,
     u"Yesterday I finished the import; today I will follow up with design. No blockers."_qs, 6,
     false, 0},
    {u"Them-2"_qs, Speaker::Them, u"Great, we decided to ship on Friday. Any budget questions?"_qs,
     9, false, 0},
};

TEST_F(LivePage, TheBriefPaneFromListeningToABriefAndTheUsersChoice) {
    open();
    QQuickItem* pane = view->find(u"liveBriefPane"_qs);
    ASSERT_TRUE(pane->isVisible());
    EXPECT_EQ(textOf("briefPlaceholderTitle"), u"Listening."_qs);
    EXPECT_EQ(textOf("briefStatus"), u"No update yet"_qs);
    EXPECT_EQ(textOf("meetingTypeChipText"), u"Listening"_qs);
    view->screenshot(u"livemeeting"_qs, u"brief-listening"_qs);

    speak(conversation);
    ASSERT_TRUE(waitFor([&] { return view->find(u"briefHeadline"_qs)->isVisible(); }, 5000));
    // The four lines came in one update and led to a single request. The later check for a second
    // request builds on this count.
    EXPECT_EQ(live->briefRequests.size(), 1);
    EXPECT_EQ(textOf("meetingTypeChipText"), u"Standup · Giving an update"_qs);
    EXPECT_TRUE(view->find(u"dashedChipBorder"_qs)->isVisible()) << "proposed, not settled";
    EXPECT_EQ(textOf("briefStatus"), u"Updated"_qs);
    EXPECT_TRUE(textOf("briefUpdatedAgo").endsWith(u"s ago"_qs));
    EXPECT_TRUE(view->find(u"briefNow"_qs)->isVisible());
    EXPECT_TRUE(view->find(u"briefTracked"_qs)->isVisible());
    spin(300);  // the brief's fade-in
    view->screenshot(u"livemeeting"_qs, u"brief-shown"_qs);

    // The tracked lists fold over a short ease, not at once.
    QQuickItem* groups = view->find(u"trackedGroups"_qs);
    // The next line looks at the groups straight after this click, while they are still folding. A
    // pause here as long as the fold would make that check fail.
    view->click(view->find(u"trackedToggle"_qs), 0);
    EXPECT_TRUE(groups->isVisible()) << "still folding";
    ASSERT_TRUE(waitFor([&] { return !groups->isVisible(); }));
    view->screenshot(u"livemeeting"_qs, u"brief-tracked-folded"_qs);

    view->click(view->find(u"meetingTypeChip"_qs));
    ASSERT_TRUE(waitFor([&] { return overlayItem(u"typeItem_one_on_one"_qs) != nullptr; }));
    EXPECT_TRUE(overlayItem(u"yourRoleTitle"_qs));
    spin(300);  // the popup's entrance
    view->screenshot(u"livemeeting"_qs, u"brief-type-menu"_qs);
    view->click(overlayItem(u"typeItem_one_on_one"_qs));
    EXPECT_EQ(textOf("meetingTypeChipText"), u"One on one"_qs) << "another type clears the role";
    // The size goes from 1 to 2, so index 1 below is the request caused by the menu choice. It
    // carries the chosen type and the lock flag, which tells the backend that the type is the
    // user's.
    ASSERT_TRUE(waitFor([&] { return live->briefRequests.size() == 2; }, 5000))
        << "forced despite the spacing";
    EXPECT_EQ(live->briefRequests[1].value(u"meetingType").toString(), u"one_on_one"_qs);
    EXPECT_TRUE(live->briefRequests[1].value(u"lockType").toBool());

    // The pane's own close stores the choice, and the toggle brings it back.
    view->click(view->find(u"briefCloseButton"_qs), 0);
    // The session's flag changes first and the pane follows. That is why the pane is still counted
    // as shown just below, and only the wait after it expects an empty result.
    ASSERT_TRUE(waitFor([&] { return !session()->showsBriefPane(); }));
    EXPECT_FALSE(session()->brief()->isVisible());
    // It leaves towards the trailing edge, fading, before it is gone.
    EXPECT_EQ(view->shown(u"liveBriefPane"_qs).size(), 1u) << "still leaving";
    EXPECT_TRUE(waitFor([&] { return view->shown(u"liveBriefPane"_qs).isEmpty(); }));
    QQuickItem* symbol =
        view->find(u"briefToggle"_qs)->property("contentItem").value<QQuickItem*>();
    EXPECT_EQ(symbol->property("size").toInt(), 12);
    EXPECT_EQ(symbol->property("font").value<QFont>().weight(), QFont::DemiBold);
    view->click(view->find(u"briefToggle"_qs));
    ASSERT_TRUE(waitFor([&] { return session()->briefPaneOnScreen(); }));
}

// A new brief changes the pane row by row: a now item that stays keeps its row (the same item on
// screen), one that comes fades in and one that goes fades out over 0.25 s, easing in and out,
// and a summary entry added at the end fades in under the others, which stay.
TEST_F(LivePage, ANewBriefFadesOnlyTheRowsThatComeAndGo) {
    // Builds a complete successful reply in which only the now items and the summary vary.
    // Classification and tracked lists are the same in both replies, so the row changes seen later
    // come from the two lists under test.
    const auto briefReply = [](QJsonArray now, QJsonArray summary) {
        const QJsonObject brief{{"headline", "Plans"},
                                {"now", now},
                                {"summary", summary},
                                {"tracked", QJsonObject{{"todos", QJsonArray{"Send the deck"}},
                                                        {"questions", QJsonArray{}},
                                                        {"decisions", QJsonArray{}},
                                                        {"deadlines", QJsonArray{}}}}};
        return localbackend::Response::json(
            200, QJsonObject{{"classification", QJsonObject{{"meetingType", "standup"},
                                                            {"typeProbability", 0.8},
                                                            {"meetingRole", "participant"},
                                                            {"roleProbability", 0.8}}},
                             {"brief", brief},
                             {"usage", QJsonObject{{"calls", QJsonArray{}}, {"cost", 0}}},
                             {"warnings", QJsonArray{}}});
    };
    const auto item = [](const char* kind, const char* text) {
        return QJsonObject{{"kind", kind}, {"text", text}, {"why", ""}};
    };
    const QString path = u"/functions/v1/live-brief"_qs;
    using localbackend::Fault;
    // Registered before speak(), since the spoken lines set off the first request and this reply
    // has to be ready to answer it.
    backend->addFault(Fault(
        "POST", path, Fault::Kind::Respond,
        briefReply({item("probe", "Ask about the budget"), item("todo", "Follow up with design")},
                   {"Standup opened"})));
    open();
    speak(conversation);
    ASSERT_TRUE(waitFor([&] { return view->find(u"briefHeadline"_qs)->isVisible(); }, 5000));
    // Collects a list view's rows as they stand on screen. The content item can hold children that
    // are not rows, so only visible ones with a valid modelData count. They are sorted by y
    // because the order of child items need not be the order on screen.
    const auto rowsOf = [&](const char* list) {
        auto* rows = qobject_cast<QQuickItem*>(
            view->find(QString::fromUtf8(list))->property("contentItem").value<QObject*>());
        QList<QQuickItem*> shown;
        for (QQuickItem* row : rows->childItems())
            if (row->isVisible() && row->property("modelData").isValid())  // a delegate
                shown.append(row);
        std::sort(shown.begin(), shown.end(),
                  [](QQuickItem* a, QQuickItem* b) { return a->y() < b->y(); });
        return shown;
    };
    // Longer than the 250 ms fade, so the rows recorded next have settled and none is still
    // entering.
    spin(400);
    // These pointers are kept to compare identity later: index 0 is the budget row, index 1 the
    // design row. The design row's item may be destroyed once its entry goes, so it is compared by
    // address only and not read again.
    const QList<QQuickItem*> nowBefore = rowsOf("briefNowRows");
    const QList<QQuickItem*> soFarBefore = rowsOf("briefSoFarRows");
    ASSERT_EQ(nowBefore.size(), 2);
    ASSERT_EQ(soFarBefore.size(), 1);
    KeyedRowsModel* nowRows = session()->brief()->nowRows();
    // Created after the first brief has filled the model and before the second is requested, so
    // that it counts resets caused by the second alone.
    QSignalSpy reset(nowRows, &QAbstractItemModel::modelReset);

    // The user's choice of type forces the next brief at once.
    backend->addFault(Fault(
        "POST", path, Fault::Kind::Respond,
        briefReply({item("decision", "Ship on Friday"), item("probe", "Ask about the budget")},
                   {"Standup opened", "Shipping moved to Friday"})));
    view->click(view->find(u"meetingTypeChip"_qs));
    ASSERT_TRUE(waitFor([&] { return overlayItem(u"typeItem_standup"_qs) != nullptr; }));
    view->click(overlayItem(u"typeItem_standup"_qs));
    // Both briefs have two now items, so the total alone would be true at once. The first row's
    // text is what tells the second brief from the first.
    ASSERT_TRUE(waitFor(
        [&] {
            return nowRows->total() == 2 &&
                   nowRows->rows().constFirst().toMap().value(u"text"_qs) == u"Ship on Friday"_qs;
        },
        5000));
    EXPECT_EQ(reset.size(), 0) << "rows inserted and removed, not the list reset";
    // How far the 250 ms fades have run at this moment depends on the machine's load, so the
    // picture mid-change is for people to look at; the fades themselves are checked below.
    view->screenshot(u"livemeeting"_qs, u"brief-rows-changing"_qs);
    // During the change the leaving row can still be drawn beside the new and the staying one,
    // three in all. The count comes back to two when the faded row has gone.
    ASSERT_TRUE(waitFor([&] { return rowsOf("briefNowRows").size() == 2; }, 2000));
    // The count says nothing about how far the new row has faded in. This wait outlasts the 250
    // ms, so the opacity check below sees final values.
    spin(300);
    const QList<QQuickItem*> nowAfter = rowsOf("briefNowRows");
    // The budget item moves from first to second place between the briefs, yet it has to be the
    // same QQuickItem. A list that rebuilt its rows would show the same text through a new item
    // and fail here.
    EXPECT_TRUE(nowAfter.contains(nowBefore[0])) << "the budget row stays the same row";
    EXPECT_FALSE(nowAfter.contains(nowBefore[1]));
    for (QQuickItem* row : nowAfter)
        EXPECT_DOUBLE_EQ(row->opacity(), 1.0);
    const QList<QQuickItem*> soFarAfter = rowsOf("briefSoFarRows");
    ASSERT_EQ(soFarAfter.size(), 2);
    EXPECT_EQ(soFarAfter[0], soFarBefore[0]) << "the first entry keeps its place and its row";
    view->screenshot(u"livemeeting"_qs, u"brief-rows-changed"_qs);

    // Every list of the pane fades and slides over the same ease.
    for (const char* list : {"briefNowRows", "briefSoFarRows", "briefTrackedGroupRows"}) {
        SCOPED_TRACE(list);
        QQuickItem* rows = view->find(QString::fromUtf8(list));
        for (const char* transition : {"add", "remove", "displaced"}) {
            auto* t = rows->property(transition).value<QObject*>();
            ASSERT_TRUE(t) << transition;
            qmlExecuteDeferred(t);  // a transition's animations are made when it first runs
            QQmlListReference animations(t, "animations");
            // The ASSERT guards the at(0) that follows. Only the first animation of each
            // transition is checked for its duration and easing.
            ASSERT_GE(animations.count(), 1) << transition;
            QObject* animation = animations.at(0);
            EXPECT_EQ(animation->property("duration").toInt(), 250) << transition;
            EXPECT_EQ(animation->property("easing").value<QEasingCurve>().type(),
                      QEasingCurve::InOutQuad)
                << transition;
        }
    }
}

// A later brief that adds entries to the tracked lists pushes every group below down: no group
// title or bullet is drawn over another, however many entries each list gains and however they
// wrap, both while the recording runs and once it has stopped.
TEST_F(LivePage, TrackedGroupsMakeRoomForEveryEntryOfTheListsAbove) {
    // So many entries in each of the lists To do, Open questions, Decided and Dates.
    using Counts = std::array<int, 4>;
    const auto briefReply = [](Counts counts) {
        QJsonArray todos, questions, decisions, deadlines;
        for (int i = 1; i <= counts[0]; ++i)
            todos.append(u"Send the revised deck to design before the review, item %1"_qs.arg(i));
        for (int i = 1; i <= counts[1]; ++i)
            questions.append(u"Who owns the migration of the old accounts? (%1)"_qs.arg(i));
        for (int i = 1; i <= counts[2]; ++i)
            decisions.append(
                u"Ship the import behind a flag for the first customers, %1"_qs.arg(i));
        for (int i = 1; i <= counts[3]; ++i)
            deadlines.append(u"Friday the 14th for draft %1"_qs.arg(i));
        const QJsonObject brief{{"headline", "Plans for the launch"},
                                {"now", QJsonArray{}},
                                {"summary", QJsonArray{"Standup opened"}},
                                {"tracked", QJsonObject{{"todos", todos},
                                                        {"questions", questions},
                                                        {"decisions", decisions},
                                                        {"deadlines", deadlines}}}};
        return localbackend::Response::json(
            200, QJsonObject{{"classification", QJsonObject{{"meetingType", "standup"},
                                                            {"typeProbability", 0.8},
                                                            {"meetingRole", "participant"},
                                                            {"roleProbability", 0.8}}},
                             {"brief", brief},
                             {"usage", QJsonObject{{"calls", QJsonArray{}}, {"cost", 0}}},
                             {"warnings", QJsonArray{}}});
    };
    const QString path = u"/functions/v1/live-brief"_qs;
    using localbackend::Fault;
    backend->addFault(Fault("POST", path, Fault::Kind::Respond, briefReply({1, 0, 1, 0})));
    open({1240, 780});
    speak(conversation);
    ASSERT_TRUE(waitFor([&] { return view->find(u"briefHeadline"_qs)->isVisible(); }, 5000));
    spin(400);

    // The shown groups, top to bottom: each group's title and entries as their texts' scene
    // rectangles, and the rectangle that holds them all.
    struct Group {
        QString title;
        QRectF box;
        QList<QRectF> parts;
    };
    const QStringList names{u"To do"_qs, u"Open questions"_qs, u"Decided"_qs, u"Dates"_qs};
    // Texts of different groups have different parents, so their own x and y cannot be compared.
    // Mapping to the scene puts them all in one coordinate system.
    const auto sceneBox = [](QQuickItem* item) {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    };
    // Gathers the texts under the folding area, orders them by their top edge and cuts the
    // sequence into groups at the known titles. It works from what is drawn rather than from the
    // model, so a misplaced text ends up in the wrong group and shows in the counts.
    const auto groups = [&] {
        QList<QQuickItem*> texts, queue{view->find(u"trackedGroups"_qs)};
        while (!queue.isEmpty()) {
            QQuickItem* item = queue.takeFirst();
            // Skipping here drops the whole subtree, as the children are not queued. Items faded
            // out fully are left out even though Qt still calls them visible.
            if (!item->isVisible() || item->opacity() == 0)
                continue;
            // The dot is a text item of its own beside an entry. Counting it would break the rule
            // that a group has one part for its title and one per entry.
            if (item->inherits("QQuickText") && item->property("text").toString() != u"·"_qs)
                texts.append(item);
            queue.append(item->childItems());
        }
        std::sort(texts.begin(), texts.end(), [&](QQuickItem* a, QQuickItem* b) {
            return sceneBox(a).top() < sceneBox(b).top();
        });
        QList<Group> out;
        for (QQuickItem* text : texts) {
            const QString said = text->property("text").toString();
            // A title opens a group and any other text joins the last one opened. A text above the
            // first title gets a group with an empty title, which then fails the comparison of
            // titles in expectApart.
            if (names.contains(said))
                out.append({said, sceneBox(text), {sceneBox(text)}});
            else if (!out.isEmpty())
                out.last().parts.append(sceneBox(text));
            else
                out.append({QString(), sceneBox(text), {sceneBox(text)}});  // above every title
            out.last().box |= sceneBox(text);
        }
        return out;
    };
    // Checks the groups on screen against the counts. For {1, 0, 1, 0} it expects the titles "To
    // do" and "Decided" with two texts each. The ASSERT on the titles leaves only this lambda, and
    // it comes first because the lines after it look up each title in names and use the last
    // group.
    const auto expectApart = [&](const char* when, Counts counts) {
        SCOPED_TRACE(when);
        const QList<Group> shown = groups();
        QStringList titles, expected;
        for (const Group& group : shown)
            titles << group.title;
        // A list without entries must not show its title, so only lists with a count above zero
        // are expected, in the fixed order of names.
        for (int i = 0; i < 4; ++i)
            if (counts[i] > 0)
                expected << names[i];
        ASSERT_EQ(titles, expected);
        QList<QRectF> texts;
        for (const Group& group : shown) {
            EXPECT_EQ(group.parts.size(), 1 + counts[names.indexOf(group.title)])
                << group.title.toStdString();
            texts += group.parts;
        }
        // Rectangles that merely touch, or cross by less than half a unit through rounding or text
        // metrics, do not count as overlapping. Both dimensions have to reach 0.5.
        const auto overlap = [](const QRectF& a, const QRectF& b) {
            const QRectF both = a.intersected(b);
            return both.height() >= 0.5 && both.width() >= 0.5;
        };
        for (qsizetype i = 1; i < shown.size(); ++i)
            EXPECT_LE(shown[i - 1].box.bottom(), shown[i].box.top() + 0.5)
                << shown[i - 1].title.toStdString() << " runs into "
                << shown[i].title.toStdString();
        // The loop above compares only neighbouring groups as whole boxes. Comparing all pairs of
        // texts also finds entries drawn over each other within one group.
        for (qsizetype i = 0; i < texts.size(); ++i)
            for (qsizetype j = i + 1; j < texts.size(); ++j)
                EXPECT_FALSE(overlap(texts[i], texts[j])) << "texts " << i << " and " << j;
        // The folding area holds every group: nothing is clipped below the last.
        QQuickItem* area = view->find(u"trackedGroups"_qs);
        EXPECT_GE(sceneBox(area).bottom() + 0.5, shown.last().box.bottom());
    };
    expectApart("the first brief", {1, 0, 1, 0});

    // Each next brief, forced by the user's choice of type, brings more entries: to lists shown
    // already and to lists that come between them.
    const LiveBriefModel* model = session()->brief();
    // The first step makes "Open questions" appear between two groups already shown and "Dates"
    // below them. The second lengthens all four lists at once.
    for (const Counts counts : {Counts{2, 1, 2, 1}, Counts{3, 3, 3, 3}}) {
        backend->addFault(Fault("POST", path, Fault::Kind::Respond, briefReply(counts)));
        view->click(view->find(u"meetingTypeChip"_qs));
        ASSERT_TRUE(waitFor([&] { return overlayItem(u"typeItem_standup"_qs) != nullptr; }));
        view->click(overlayItem(u"typeItem_standup"_qs));
        ASSERT_TRUE(waitFor(
            [&] { return model->brief() && model->brief()->tracked.todos.size() == counts[0]; },
            5000));
        spin(500);  // past the rows' fades and slides
        expectApart("a later brief", counts);
        if (counts[0] == 2)
            view->screenshot(u"livemeeting"_qs, u"brief-tracked-grown"_qs);
    }

    // From here on the page is in its stopped state, with the meeting being processed. No new
    // brief is supplied, so the last counts must still hold.
    state.setRecording(false);
    state.setProcessingMeeting(true);
    spin(300);
    // Makes sure the tracked groups are still on screen after the stop, before their layout is
    // checked.
    ASSERT_FALSE(view->shown(u"briefTrackedGroupRows"_qs).isEmpty());
    expectApart("after the stop", {3, 3, 3, 3});
}

TEST_F(LivePage, AFailedFirstRefreshShowsItsErrorUnderThePlaceholder) {
    // Set before speak(), so that the very first refresh gets the 500 reply and there is no
    // earlier brief to fall back on.
    backend->addFault(
        {"POST", u"/functions/v1/live-brief"_qs, localbackend::Fault::Kind::Respond,
         localbackend::Response::json(500, QJsonObject{{"error", "model overloaded"}})});
    open({1000, 700});
    speak(conversation);
    ASSERT_TRUE(waitFor([&] { return view->find(u"briefError"_qs)->isVisible(); }, 5000));
    EXPECT_FALSE(view->find(u"briefHeadline"_qs)->isVisible());
    view->screenshot(u"livemeeting"_qs, u"brief-error"_qs);
}

TEST_F(LivePage, NarrowPagesAndPrivateModeHaveNoPane) {
    // At a width of 959 the pane is absent, while the test above opens at 1000 and finds the
    // brief's error visible. The page's limit lies between these widths.
    open({959, 700});
    EXPECT_TRUE(view->shown(u"liveBriefPane"_qs).isEmpty());
    // The narrow page is destroyed before the mode changes, and the next open() builds a page at
    // the default 1280 by 820. The pane's absence there is therefore due to the mode and not to
    // the width.
    view.reset();
    LocalAISettings::setProcessingMode(AIProcessingMode::PrivateOffline);
    open();
    EXPECT_TRUE(view->shown(u"liveBriefPane"_qs).isEmpty());
    EXPECT_FALSE(view->find(u"briefToggle"_qs)->isVisible());
    speak(conversation);
    spin(100);
    // The same conversation leads to a brief request in the first test. Here none may leave, after
    // the event loop has had 100 ms to send one.
    EXPECT_TRUE(live->briefRequests.isEmpty());
    // Private mode without a provider: the ask card asks for a key instead.
    view->click(view->find(u"askEntry"_qs));
    ASSERT_TRUE(waitFor([&] { return !view->shown(u"askPlaceholder"_qs).isEmpty(); }));
    EXPECT_EQ(textOf("askPlaceholder"),
              u"Add an API key in Settings under Models & AI to ask questions."_qs);
    EXPECT_FALSE(view->find(u"askInput"_qs)->isEnabled());
    spin(350);  // past the card's rise
    view->screenshot(u"livemeeting"_qs, u"ask-needs-key"_qs);
    // The mode is set through a static call and not held by the page, so it is put back for the
    // tests that run after this one.
    LocalAISettings::setProcessingMode(AIProcessingMode::Cloud);
}

TEST_F(LivePage, AskingAboutTheMeeting) {
    // The lines are set before the page exists, so it has to pick up the transcript already in the
    // state and not only later changes.
    speak(conversation);
    open();
    view->click(view->find(u"askEntry"_qs));
    ASSERT_TRUE(waitFor([&] { return !view->shown(u"liveAskCard"_qs).isEmpty(); }));
    EXPECT_EQ(textOf("askPlaceholder"), u"Ask about anything said so far."_qs);
    // With the input still empty there is nothing to send. The question typed next is sent with
    // the Return key instead of this button.
    EXPECT_FALSE(view->find(u"askSendButton"_qs)->isEnabled());
    view->type(view->find(u"askInput"_qs), u"What about the budget?"_qs);
    QTest::keyClick(&view->window(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !view->shown(u"askAnswer"_qs).isEmpty(); }, 5000));
    // The tags have to be present in the text itself, neither removed nor escaped.
    EXPECT_TRUE(
        view->find(u"askAnswer"_qs)->property("text").toString().contains(u"<b>Bold</b>"_qs))
        << "the answer shows as written";
    EXPECT_EQ(live->askRequests.size(), 1);
    view->screenshot(u"livemeeting"_qs, u"ask-answered"_qs);
    view->click(view->find(u"newConversationButton"_qs));
    ASSERT_TRUE(waitFor([&] { return view->shown(u"askAnswer"_qs).isEmpty(); }));
}

TEST_F(LivePage, TranscriptCardLabelsStatusSearchAndFooter) {
    QList<LiveTranscriptLine> lines = conversation;
    // A tentative fifth line with text that is easy to mishandle: right-to-left script, an emoji
    // joined from several code points, a combining accent and a CRLF. "Budgets" also gives the
    // search below its third match.
    lines.append({u"Them-3"_qs, Speaker::Them,
                  u"Budgets again: مرحبا 👩‍👩‍👧 e\u0301\r\nnext"_qs, 12, true, 0});
    speak(lines);
    open();
    view->click(view->find(u"transcriptToggle"_qs));
    ASSERT_TRUE(waitFor([&] { return view->shown(u"transcriptBubble"_qs).size() == 5; }));
    // With the fifth line the speakers run Them, Them, Me, Them, Them. Labels belong above the
    // first and the fourth line, and the Me line has none, which makes two.
    EXPECT_EQ(view->shown(u"speakerLabel"_qs).size(), 2) << "Them above the first of each run only";
    EXPECT_TRUE(view->find(u"transcriptElapsed"_qs)->isVisible());
    EXPECT_TRUE(textOf("transcriptDividerText").startsWith(u"Today at "_qs));
    EXPECT_TRUE(view->find(u"copyTranscriptButton"_qs)->isVisible());
    view->screenshot(u"livemeeting"_qs, u"transcript-card"_qs);

    // The card is still moving after it opens, and a click aimed at the button's position could
    // miss it. The copy is compared with the state's own text, so the odd characters have to
    // survive unchanged.
    ASSERT_TRUE(QmlView::waitUntilStill(view->find(u"copyTranscriptButton"_qs)));
    view->click(view->find(u"copyTranscriptButton"_qs));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), state.liveTranscriptText());

    // Upper case finds "budget" in the second and fourth lines and "Budgets" in the fifth, so case
    // is ignored and parts of words count. The counter starts at the first of three.
    view->type(view->find(u"transcriptSearchField"_qs), u"BUDGET"_qs);
    ASSERT_TRUE(waitFor([&] { return textOf("matchCounter") == u"1/3"_qs; }));
    EXPECT_FALSE(view->find(u"copyTranscriptButton"_qs)->isVisible());
    EXPECT_TRUE(view->find(u"jumpToLatestButton"_qs)->isVisible());
    view->click(view->find(u"previousMatchButton"_qs));
    EXPECT_EQ(textOf("matchCounter"), u"3/3"_qs) << "up from the first wraps to the last";
    view->click(view->find(u"nextMatchButton"_qs));
    EXPECT_EQ(textOf("matchCounter"), u"1/3"_qs);
    // Three lines match, but only the bubble of the current match is highlighted.
    EXPECT_EQ(view->shown(u"highlightedBubble"_qs).size(), 1);
    view->screenshot(u"livemeeting"_qs, u"transcript-search"_qs);

    // Going back to the latest line also ends the search: the field is emptied and the highlight
    // goes with it.
    view->click(view->find(u"jumpToLatestButton"_qs));
    EXPECT_TRUE(view->find(u"transcriptSearchField"_qs)->property("text").toString().isEmpty());
    EXPECT_TRUE(view->shown(u"highlightedBubble"_qs).isEmpty());

    state.setRecording(false);
    state.setProcessingMeeting(true);
    spin(30);
    EXPECT_TRUE(view->find(u"transcriptEnded"_qs)->isVisible());
    view->click(view->find(u"footerHideButton"_qs));
    EXPECT_EQ(session()->cardName(), QString());
}

// In a long transcript the card follows the newest line; a match far above it, whose bubble
// was never made, is still brought into view, and stepping reaches the other one.
TEST_F(LivePage, SearchBringsAMatchFarAboveTheNewestLineIntoView) {
    QList<LiveTranscriptLine> lines;
    for (int i = 0; i < 400; ++i)
        lines.append(
            {u"L%1"_qs.arg(i), i % 2 ? Speaker::Them : Speaker::Me,
             i == 3 || i == 390 ? u"the invoice is late"_qs : u"line %1 of the call"_qs.arg(i),
             i * 2.0, false, 2});
    speak(lines);
    open();
    view->click(view->find(u"transcriptToggle"_qs));
    spin(100);
    // The line of the highlighted bubble, when that bubble lies inside the list's viewport.
    QQuickItem* list = view->find(u"transcriptLines"_qs);
    // Climbs from the highlighted bubble to the row that has a lineId, then maps the bubble into
    // the list's coordinates. A bubble partly inside the viewport is enough. An empty string means
    // that none is highlighted there, perhaps because the list is still moving, so callers poll
    // this.
    const auto highlighted = [&] {
        for (QQuickItem* bubble : view->shown(u"highlightedBubble"_qs)) {
            QQuickItem* row = bubble;
            while (row && !row->property("lineId").isValid())
                row = row->parentItem();
            const QRectF box =
                bubble->mapRectToItem(list, QRectF(0, 0, bubble->width(), bubble->height()));
            if (row && box.bottom() > 0 && box.top() < list->height())
                return row->property("lineId").toString();
        }
        return QString();
    };
    view->type(view->find(u"transcriptSearchField"_qs), u"Invoice"_qs);
    ASSERT_TRUE(waitFor([&] { return textOf("matchCounter") == u"1/2"_qs; }));
    EXPECT_TRUE(waitFor([&] { return highlighted() == u"L3"_qs; })) << highlighted().toStdString();
    view->click(view->find(u"nextMatchButton"_qs));
    EXPECT_TRUE(waitFor([&] { return highlighted() == u"L390"_qs; }))
        << highlighted().toStdString();
}

// The newest caption is whole on screen whatever changed: a line added, the open utterance's
// line grown to more lines of text (the count stays), or a final and a new tentative at once.
TEST_F(LivePage, TheNewestCaptionIsWholeOnScreenAsItGrows) {
    QList<LiveTranscriptLine> lines;
    for (int i = 0; i < 30; ++i)
        lines.append(
            {u"Me-%1"_qs.arg(i), Speaker::Me, u"line %1 of the call"_qs.arg(i), i * 2.0, false, 1});
    speak(lines);
    open();
    view->click(view->find(u"transcriptToggle"_qs));
    QQuickItem* list = view->find(u"transcriptLines"_qs);
    ASSERT_TRUE(list);
    // The newest line's bubble, its box in the list's own coordinates; empty when not made.
    const auto newest = [&]() -> QRectF {
        const QString id = lines.constLast().id;
        for (QQuickItem* bubble : view->shown(u"transcriptBubble"_qs)) {
            QQuickItem* row = bubble;
            while (row && !row->property("lineId").isValid())
                row = row->parentItem();
            if (row && row->property("lineId").toString() == id)
                return bubble->mapRectToItem(list, QRectF(0, 0, bubble->width(), bubble->height()));
        }
        return {};
    };
    // The empty test comes first: a missing bubble has a box of zeros, which would otherwise pass
    // as lying within the list.
    const auto whole = [&] {
        const QRectF box = newest();
        return !box.isEmpty() && box.top() >= 0 && box.bottom() <= list->height();
    };
    ASSERT_TRUE(waitFor(whole)) << "at the start";

    const QString longText =
        u"and then the open utterance goes on and on, long enough to wrap over several lines "
        "of the bubble, as a speaker who does not pause would make it, with more words still "
        "coming in while the caption is shown and grows"_qs;
    // Each change edits the shared lines, and the loop below then sends the whole list again. The
    // steps build on one another and must run in this order: the line count goes 31, 32, 32, 32,
    // 33.
    struct Step {
        const char* name;
        std::function<void()> change;
    };
    const Step steps[] = {
        {"a line added",
         [&] {
             lines.append({u"Them-0"_qs, Speaker::Them, u"a reply"_qs, 61, false, 1});
         }},
        {"a tentative line added",
         [&] {
             lines.append({u"Me-30"_qs, Speaker::Me, u"and then"_qs, 63, true, 0});
         }},
        {"the tentative grows to several lines", [&] { lines.last().text = longText; }},
        {"it grows again", [&] { lines.last().text = longText + u' ' + longText; }},
        {"its final and a new tentative",
         [&] {
             // The open line becomes final under its own id while a new tentative one follows it,
             // so one update both changes a row and adds one.
             lines.last().isTentative = false;
             lines.append({u"Me-31"_qs, Speaker::Me, longText, 80, true, 0});
         }},
    };
    for (const Step& step : steps) {
        step.change();
        speak(lines);
        EXPECT_TRUE(waitFor(whole))
            << step.name << ": the newest bubble at " << newest().top() << " to "
            << newest().bottom() << " in a list of " << list->height();
    }
    view->screenshot(u"livemeeting"_qs, u"transcript-newest-whole"_qs);
}

TEST_F(LivePage, AnEmptyTranscriptListensAndCopiesNothing) {
    open();
    view->click(view->find(u"transcriptToggle"_qs));
    ASSERT_TRUE(waitFor([&] { return !view->shown(u"transcriptListening"_qs).isEmpty(); }));
    EXPECT_TRUE(view->find(u"transcriptDivider"_qs)->isVisible());
    // Puts known text on the clipboard first, so that finding it empty afterwards proves that the
    // click wrote an empty text and did not simply do nothing.
    QGuiApplication::clipboard()->setText(u"old"_qs);
    QQuickItem* copy = view->find(u"copyTranscriptButton"_qs);
    ASSERT_TRUE(QmlView::waitUntilStill(copy));
    view->click(copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString());
    // A query of spaces alone finds nothing and the counter reads 0/0. The field itself is not
    // empty, though, so the button to clear it is still offered.
    view->type(view->find(u"transcriptSearchField"_qs), u"   "_qs);
    EXPECT_EQ(textOf("matchCounter"), u"0/0"_qs);
    EXPECT_TRUE(view->find(u"clearSearchButton"_qs)->isVisible());
    EXPECT_FALSE(view->find(u"transcriptStatus"_qs)->isVisible());
}

}  // namespace
}  // namespace tessarine::testing
