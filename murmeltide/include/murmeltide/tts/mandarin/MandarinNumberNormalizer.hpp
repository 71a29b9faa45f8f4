#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Numbers written with digits become Chinese number words before the pinyin lookup: dates,
// clock times, money in four currencies, percentages, fractions, decimals and integers, in
// that order, each rule seeing the output of the one before. 2 is always 二. Never fails.
namespace murmeltide::tts::MandarinNumberNormalizer {

std::string normalize(std::string_view text);

// Place-value reading with 十 百 千 万 亿 兆 and 零 for skipped places; 10^16 and above digit by
// digit.
std::string readInteger(std::int64_t value);
// One four-digit group (1 ... 9999); `leading` when nothing was written before it.
std::string readSection(int value, bool leading);
// A decimal integer with an optional sign read with readInteger; any other text unchanged.
std::string readIntegerText(std::string_view text);
// Digits with an optional decimal point: integer part, 点, fraction digit by digit.
std::string readDecimal(std::string_view text);
// Each digit of any script as its word, "-" as 负, "." as 点; everything else dropped.
std::string readDigits(std::string_view text);

}  // namespace murmeltide::tts::MandarinNumberNormalizer
