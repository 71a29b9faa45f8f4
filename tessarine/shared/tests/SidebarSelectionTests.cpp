/*
 * Checks the value that says what the sidebar shows, and the object that holds it for C++ and QML.
 * SidebarSelection joins a case with an optional payload and is compared and hashed by both, which
 * SelectionBinding relies on to tell a real change from a repeated one. The last test drives the
 * same binding from a small QML page, where the selections come from the Selection factory, and
 * reads the results back in C++.
 */
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSet>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "shared/SidebarSelection.h"

namespace tessarine {
namespace {

using S = SidebarSelection;

const QUuid a = QUuid::fromString(u"6F1C2A5E-0B7D-4E53-9C39-1D0F4B8E2A11");
const QUuid b = QUuid::fromString(u"0A7E3C2D-9F1B-4C8A-B6D5-2E4F6A8C0B13");

TEST(SidebarSelection, EqualityFollowsCaseAndEveryPayloadField) {
    struct Case {
        const char* what;
        S left, right;
        bool equal;
    };
    // The case takes part in equality, so a meeting and a job with the same id differ, and person
    // ids are compared exactly, letter case included. In a call the template and the scenario are
    // optional: QString() is a template that is present but empty, {} is none, and the two are
    // unequal.
    const Case cases[] = {
        {"same meeting", S::meeting(a), S::meeting(a), true},
        {"other meeting", S::meeting(a), S::meeting(b), false},
        {"same id, other case", S::meeting(a), S::job(a), false},
        {"person ids differ in case", S::person(u"ann@x.com"_qs), S::person(u"Ann@x.com"_qs),
         false},
        {"plain cases", S::meetings(), S::meetings(), true},
        {"call differs in scenario", S::roleplayCall({u"p"_qs, u"t"_qs, a}),
         S::roleplayCall({u"p"_qs, u"t"_qs, b}), false},
        {"call with and without template", S::roleplayCall({u"p"_qs, u"t"_qs, {}}),
         S::roleplayCall({u"p"_qs, {}, {}}), false},
        {"empty template is not an absent one", S::roleplayCall({u"p"_qs, QString(), {}}),
         S::roleplayCall({u"p"_qs, {}, {}}), false},
        {"equal calls", S::roleplayCall({u"p"_qs, {}, a}), S::roleplayCall({u"p"_qs, {}, a}), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.left == c.right, c.equal) << c.what;
        // Equal values must hash alike under the same seed, or a QSet could hold one selection
        // twice. Unequal values may collide, so nothing is asked of them.
        if (c.equal)
            EXPECT_EQ(qHash(c.left, 7), qHash(c.right, 7)) << c.what;
    }
    // One value per case, the id cases sharing one id: nineteen distinct keys.
    QSet<S> all{S::home(),
                S::chat(),
                S::meetings(),
                S::meeting(a),
                S::insights(),
                S::insight(a),
                S::people(),
                S::person(u"x"_qs),
                S::jobs(),
                S::job(a),
                S::aboutMe(),
                S::feedback360(),
                S::feedback360Cycle(a),
                S::roleplay(),
                S::roleplayScenario(a),
                S::roleplaySession(a),
                S::roleplayCall({u"x"_qs, {}, {}}),
                S::recording(),
                S::support()};
    // A set drops equal values, so two cases that were told apart by their payload alone would
    // bring the count below 19.
    EXPECT_EQ(all.size(), 19);
}

TEST(SidebarSelection, PayloadsReadBackOnlyFromTheirCase) {
    EXPECT_EQ(S::meeting(a).uuid(), a);
    EXPECT_EQ(S::person(u"k"_qs).uuid(), std::nullopt);
    EXPECT_EQ(S::person(u"k"_qs).personId(), u"k"_qs);
    EXPECT_EQ(S::meetings().personId(), std::nullopt);
    const RoleplayContext call{u"Negotiate a raise"_qs, u"salary"_qs, b};
    EXPECT_EQ(S::roleplayCall(call).roleplayCallContext(), call);
    EXPECT_EQ(S::meeting(a).idText(), u"6F1C2A5E-0B7D-4E53-9C39-1D0F4B8E2A11"_qs);
    // A case that needs a payload can't be made without one; the result is empty rather than a
    // meeting with a null id.
    EXPECT_EQ(S::plain(SidebarKind::Kind::Meeting), std::nullopt);
    EXPECT_EQ(S(), S::home());
}

TEST(SelectionBinding, ChangesAreObservedByValue) {
    SelectionBinding binding;
    EXPECT_EQ(binding.value(), S::home());
    // The spy is attached before the first set, so its count covers the whole sequence: 1 after
    // the repeated meeting, 2 after the other one, 3 after the clear.
    QSignalSpy changed(&binding, &SelectionBinding::changed);
    binding.set(S::meeting(a));
    binding.set(S::meeting(a));  // the meeting already shown: no change
    EXPECT_EQ(changed.count(), 1);
    binding.set(S::meeting(b));
    EXPECT_EQ(changed.count(), 2);
    binding.clear();
    // Cleared means no value at all, which is not the same as the home selection a new binding
    // starts with.
    EXPECT_FALSE(binding.hasValue());
    EXPECT_FALSE(binding.is(S::home()));
    EXPECT_EQ(changed.count(), 3);
}

TEST(SelectionBinding, QmlNavigatesThroughTheFactory) {
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQml
        import Tessarine
        QtObject {
            required property SelectionBinding selection
            function go(id) { selection.value = Selection.meeting(id) }
            function call() {
                selection.value = Selection.roleplayCall("Pitch", "", undefined)
            }
            function isMeetings() { return selection.isKind(SidebarKind.Meetings) }
            function currentId() { return selection.value.id }
        })",
                      QUrl(u"inline.qml"_qs));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    // Declared before the page, so the page is destroyed first and never holds a pointer to a dead
    // binding. It has to be passed at creation because the QML property is required.
    SelectionBinding binding;
    std::unique_ptr<QObject> page(
        component.createWithInitialProperties({{u"selection"_qs, QVariant::fromValue(&binding)}}));
    ASSERT_TRUE(page);
    // Untyped QML parameters and results travel as QVariant, so the arguments are wrapped that way
    // for the call to be found. The id is given in lower case with braces and still equals the one
    // parsed from upper case without them.
    QMetaObject::invokeMethod(page.get(), "go",
                              Q_ARG(QVariant, u"{6f1c2a5e-0b7d-4e53-9c39-1d0f4b8e2a11}"_qs));
    EXPECT_EQ(binding.value(), S::meeting(a));
    QVariant id;
    QMetaObject::invokeMethod(page.get(), "currentId", Q_RETURN_ARG(QVariant, id));
    EXPECT_EQ(id.toString(), a.toString(QUuid::WithoutBraces).toUpper());
    // Coming from QML, the empty template and the undefined scenario both turn into absent fields,
    // whereas in C++ an empty template would stay distinct from none.
    QMetaObject::invokeMethod(page.get(), "call");
    EXPECT_EQ(binding.value(), S::roleplayCall({u"Pitch"_qs, {}, {}}));
    binding.set(S::meetings());
    QVariant isMeetings;
    QMetaObject::invokeMethod(page.get(), "isMeetings", Q_RETURN_ARG(QVariant, isMeetings));
    EXPECT_TRUE(isMeetings.toBool());
}

}  // namespace
}  // namespace tessarine
