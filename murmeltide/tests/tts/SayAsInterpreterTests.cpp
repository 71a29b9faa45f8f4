/*
 * Checks how the content of a say-as element is read aloud, given its interpret-as key and
 * optional format. Nearly all of it is one table: each row becomes a test of its own that calls
 * interpret and compares the whole reading. A last test takes parseInteger to both ends of the
 * 64-bit range and sends such values through the readings built on integers.
 */
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

#include "murmeltide/tts/frontend/SayAsInterpreter.hpp"

namespace sayAs = murmeltide::tts::SayAsInterpreter;

namespace {

// Rows fill this by position, so a change in the order of the fields has to be made in the whole
// table.
struct Reading {
    // Content that does not suit its key generally comes back as it was: 13/01/2024 has no month
    // 13, and 1/0 is no fraction. The digits key differs, as it drops whatever is no ASCII digit,
    // so "abc" gives an empty string.
    const char* text;
    const char* interpretAs;
    // {} leaves the format unset. A date is then read as month, day, year, and the unknown "bogus"
    // has the same effect. With "dmy" the spoken order changes too: the day comes before the
    // month.
    std::optional<std::string> format;
    const char* expected;
};

class SayAsReadings : public ::testing::TestWithParam<Reading> {};

// A failing row does not stop the others, since each one runs as a separate test.
TEST_P(SayAsReadings, ReadsAsTheElementAsks) {
    const Reading& r = GetParam();
    EXPECT_EQ(sayAs::interpret(r.text, r.interpretAs, r.format), r.expected)
        << r.text << " as " << r.interpretAs;
}

// Some rows are easily taken for mistakes. A cardinal ignores the point, so 12.5 is read as 125,
// while 1-2 is no number and stays. An ordinal drops the minus sign. Years from 1000 to 9999 are
// read in pairs, with "oh" for a zero ten as in 1905, but 2000 and 2008 are read as thousands and
// 3000 as "thirty hundred"; 999 and 10000 are plain cardinals. A time leaves out its seconds, and
// o'clock stands for zero minutes. In fractions a quarter replaces the fourth, and every numerator
// but one takes the plural, zero included.
INSTANTIATE_TEST_SUITE_P(
    Table, SayAsReadings,
    ::testing::Values(
        // keys: any case, trimmed; unknown keys give the text back untouched
        Reading{"ABC", "characters", {}, "A B C"}, Reading{"ABC", "spell-out", {}, "A B C"},
        Reading{"e\u0301t", "characters", {}, "e\u0301 t"},
        Reading{"42", "Cardinal", {}, "forty-two"}, Reading{"42", " cardinal\t", {}, "forty-two"},
        Reading{"42", "CARDINAL ", {}, "forty-two"},
        Reading{" 5 dollars ", "currency", {}, " 5 dollars "},
        // cardinal
        Reading{"1,234", "cardinal", {}, "one thousand two hundred thirty-four"},
        Reading{"105", "number", {}, "one hundred five"},
        Reading{"-7", "cardinal", {}, "minus seven"},
        Reading{"12.5", "cardinal", {}, "one hundred twenty-five"},
        Reading{"1-2", "cardinal", {}, "1-2"}, Reading{"abc", "cardinal", {}, "abc"},
        Reading{"99999999999999999999", "cardinal", {}, "99999999999999999999"},
        Reading{"\uFF11\uFF12", "cardinal", {}, "\uFF11\uFF12"},  // full-width digits: no integer
        // ordinal
        Reading{"-5", "ordinal", {}, "fifth"}, Reading{"12", "ordinal", {}, "twelfth"},
        Reading{"21", "ordinal", {}, "twenty-first"}, Reading{"22", "ordinal", {}, "twenty-second"},
        Reading{"40", "ordinal", {}, "fortieth"}, Reading{"99", "ordinal", {}, "ninety-ninth"},
        Reading{"101", "ordinal", {}, "one hundred first"},
        Reading{"111", "ordinal", {}, "one hundred eleventh"},
        Reading{"112", "ordinal", {}, "one hundred twelfth"},
        Reading{"113", "ordinal", {}, "one hundred thirteenth"},
        Reading{"212", "ordinal", {}, "two hundred twelfth"},
        Reading{"24", "ordinal", {}, "twenty-fourth"},
        Reading{"100", "ordinal", {}, "one hundredth"},
        Reading{"1000000", "ordinal", {}, "one millionth"}, Reading{"0", "ordinal", {}, "zeroth"},
        // digits and telephone
        Reading{"007", "digits", {}, "zero zero seven"}, Reading{"4-2", "digits", {}, "four two"},
        Reading{"abc", "digits", {}, ""}, Reading{"1\u20E3", "digits", {}, ""},
        Reading{"555-0123", "telephone", {}, "five five five zero one two three"},
        // dates
        Reading{"12/25/2024", "date", {}, "December twenty-fifth twenty twenty-four"},
        Reading{"25.12.2024", "date", "dmy", "twenty-fifth December twenty twenty-four"},
        Reading{"2024-01-05", "date", "YMD", "twenty twenty-four January fifth"},
        Reading{"2024-01-05", "date", {}, "2024-01-05"},
        Reading{"13/01/2024", "date", {}, "13/01/2024"}, Reading{"1/2", "date", {}, "1/2"},
        Reading{"3/4", "date", "md", "March fourth"}, Reading{"4/3", "date", "dm", "fourth March"},
        Reading{"3", "date", "m", "March"}, Reading{"3", "date", "d", "third"},
        Reading{"1/2/1905", "date", "bogus", "January second nineteen oh five"},
        Reading{"1066", "date", "y", "ten sixty-six"},
        Reading{"1900", "date", "y", "nineteen hundred"},
        Reading{"2000", "date", "y", "two thousand"},
        Reading{"2008", "date", "y", "two thousand eight"},
        Reading{"2010", "date", "y", "twenty ten"}, Reading{"3000", "date", "y", "thirty hundred"},
        Reading{"999", "date", "y", "nine hundred ninety-nine"},
        Reading{"10000", "date", "y", "ten thousand"},
        Reading{"no digits", "date", {}, "no digits"},
        // times and durations
        Reading{"3:00", "time", {}, "three o'clock"}, Reading{"3:05", "time", {}, "three oh five"},
        Reading{"15:45", "time", {}, "fifteen forty-five"},
        Reading{"0:05", "time", {}, "zero oh five"}, Reading{"10:30:15", "time", {}, "ten thirty"},
        Reading{"10", "time", {}, "10"}, Reading{":7: 08", "time", {}, "seven oh eight"},
        Reading{"5'30\"", "time", {}, "five minutes thirty seconds"},
        Reading{"1'", "time", {}, "one minute"}, Reading{"1\"", "time", {}, "one second"},
        Reading{"0'", "time", {}, "0'"},
        // fractions
        Reading{"1 1/2", "fraction", {}, "one and one half"},
        Reading{"1+1/2", "fraction", {}, "one and one half"},
        Reading{"1/3", "fraction", {}, "one third"}, Reading{"2/3", "fraction", {}, "two thirds"},
        Reading{"5/8", "fraction", {}, "five eighths"},
        Reading{"3/21", "fraction", {}, "three twenty-firsts"},
        Reading{"3/4", "fraction", {}, "three quarters"},
        Reading{"0/4", "fraction", {}, "zero quarters"},
        Reading{"3/2", "fraction", {}, "three halves"}, Reading{"1/0", "fraction", {}, "1/0"},
        Reading{"1/-2", "fraction", {}, "1/-2"}, Reading{"1/2/3", "fraction", {}, "1/2/3"}));

// The lowest value matters because it has no positive counterpart in 64 bits: a reading that says
// "minus" and then negates the number would overflow.
TEST(SayAsInterpreter, IntegerEdgesNeverThrow) {
    // The most negative value parses; one past either end does not.
    EXPECT_EQ(sayAs::parseInteger("-9223372036854775808"), INT64_MIN);
    // A leading plus is accepted, though a sign with no digits after it is refused below.
    EXPECT_EQ(sayAs::parseInteger("+9223372036854775807"), INT64_MAX);
    // The whole string must be a decimal integer. A trailing space or the x in 0x1 makes it fail,
    // where a lenient parser would stop early and return 1 or 0.
    for (const char* bad :
         {"9223372036854775808", "-9223372036854775809", "", "+", "-", "1 ", "0x1"})
        EXPECT_EQ(sayAs::parseInteger(bad), std::nullopt) << bad;
    // Beyond the spell-out rules the formatter gives digits back; the reading still returns.
    EXPECT_FALSE(sayAs::interpret("-9223372036854775808", "cardinal").empty());
    // Just a non-empty result is required, because the exact wording at this size is left to the
    // formatter.
    EXPECT_FALSE(sayAs::interpret("9223372036854775807", "ordinal").empty());
    // Both halves are at the limit, so the cardinal for the numerator and the ordinal for the
    // denominator are each tried with it.
    EXPECT_FALSE(sayAs::interpret("9223372036854775807/9223372036854775807", "fraction").empty());
}

}  // namespace
