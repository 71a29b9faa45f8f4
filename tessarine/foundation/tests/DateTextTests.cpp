#include <gtest/gtest.h>

#include "foundation/DateText.h"

namespace tessarine {
namespace {

TEST(DateText, MediumDatesFollowTheLocalesOrderInTheGivenZone) {
    const QDateTime instant(QDate(2025, 3, 4), QTime(23, 30), QTimeZone::utc());
    const QTimeZone utc = QTimeZone::utc(), tokyo("Asia/Tokyo");
    const QLocale us(QLocale::English, QLocale::UnitedStates),
        uk(QLocale::English, QLocale::UnitedKingdom);
    EXPECT_EQ(DateText::mediumDate(instant, us, utc), u"Mar 4, 2025"_qs);
    EXPECT_EQ(DateText::mediumDate(instant, uk, utc), u"4 Mar 2025"_qs);
    EXPECT_EQ(DateText::mediumDate(instant, us, tokyo),
              u"Mar 5, 2025"_qs);  // already the 5th there
    EXPECT_EQ(DateText::mediumDateShortTime(instant, us, utc), u"Mar 4, 2025 at 11:30 PM"_qs);
    EXPECT_EQ(DateText::withPattern(instant, u"ddd, MMM d"_qs, us, utc), u"Tue, Mar 4"_qs);
    EXPECT_EQ(DateText::mediumDate(QDateTime(), us, utc), QString());
}

// The long date names no weekday; the medium time has seconds, in the C locale too.
TEST(DateText, LongDatesLeaveOutTheWeekdayAndMediumTimesHaveSeconds) {
    const QDateTime instant(QDate(2025, 3, 4), QTime(23, 30, 9), QTimeZone::utc());
    const QTimeZone utc = QTimeZone::utc();
    const QLocale us(QLocale::English, QLocale::UnitedStates),
        uk(QLocale::English, QLocale::UnitedKingdom);
    EXPECT_EQ(DateText::longDate(instant, us, utc), u"March 4, 2025"_qs);
    EXPECT_EQ(DateText::longDate(instant, uk, utc), u"4 March 2025"_qs);
    EXPECT_EQ(DateText::longDate(instant, us, QTimeZone("Asia/Tokyo")), u"March 5, 2025"_qs);
    EXPECT_EQ(DateText::mediumTime(instant, us, utc), u"11:30:09 PM"_qs);
    EXPECT_EQ(DateText::mediumTime(instant, uk, utc), u"23:30:09"_qs);
    EXPECT_EQ(DateText::mediumTime(instant, QLocale::c(), utc), u"23:30:09"_qs);
}

// The short time has hours and minutes in every locale: a new meeting's title ("Meeting …") and
// the meetings rows read the same under LANG=C as elsewhere.
TEST(DateText, TheShortTimeHasNoSecondsEvenInTheCLocale) {
    const QDateTime instant(QDate(2026, 12, 28), QTime(6, 34, 46), QTimeZone::utc());
    const QTimeZone utc = QTimeZone::utc();
    EXPECT_EQ(DateText::shortTime(instant, QLocale::c(), utc), u"06:34"_qs);
    EXPECT_EQ(DateText::mediumDateShortTime(instant, QLocale::c(), utc).right(8), u"at 06:34"_qs);
    EXPECT_EQ(DateText::shortTime(instant, QLocale(QLocale::German, QLocale::Germany), utc),
              u"06:34"_qs);
}

}  // namespace
}  // namespace tessarine
