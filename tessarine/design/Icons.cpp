/*
 * Turns symbol names into single characters of an icon font and makes that font available to the
 * program. Names are looked up in a constant table by a binary search that glyph() and contains()
 * share, so the table has to stay sorted. glyph() gives only the character: it shows as the icon
 * when drawn in the family that fontFamily() names, which registerFont() loads if the system lacks
 * it. The one piece of state that changes is the flag that limits registerFont() to a single
 * attempt.
 */
#include "design/Icons.h"

#include <QFile>
#include <QFontDatabase>

#include "foundation/Log.h"

namespace tessarine::design::Icons {

namespace {

// Sorted by symbol for the look-up; the test checks each codepoint against the font's own map.
constexpr IconEntry kTable[] = {
    {u"archivebox", u"inventory_2", 0xe1a1},
    {u"arrow.clockwise", u"refresh", 0xe5d5},
    {u"arrow.counterclockwise", u"undo", 0xe166},
    {u"arrow.down", u"arrow_downward", 0xe5db},
    {u"arrow.down.circle.fill", u"arrow_circle_down", 0xf181},
    {u"arrow.down.right", u"south_east", 0xf1e4},
    {u"arrow.forward", u"arrow_forward", 0xe5c8},
    {u"arrow.right", u"arrow_forward", 0xe5c8},
    {u"arrow.right.circle.fill", u"arrow_circle_right", 0xeaaa},
    {u"arrow.triangle.2.circlepath", u"sync", 0xe627},
    {u"arrow.triangle.branch", u"alt_route", 0xf184},
    {u"arrow.up", u"arrow_upward", 0xe5d8},
    {u"arrow.up.circle", u"arrow_circle_up", 0xf182},
    {u"arrow.up.circle.fill", u"arrow_circle_up", 0xf182},
    {u"arrow.up.right", u"north_east", 0xf1e1},
    {u"bell", u"notifications_none", 0xe7f5},
    {u"bell.badge.fill", u"notifications_active", 0xe7f7},
    {u"brain", u"psychology", 0xea4a},
    {u"brain.head.profile", u"psychology", 0xea4a},
    {u"briefcase", u"work", 0xe8f9},
    {u"briefcase.fill", u"work", 0xe8f9},
    {u"bubble.left", u"chat_bubble_outline", 0xe0cb},
    {u"bubble.left.and.bubble.right", u"forum", 0xe0bf},
    {u"building.2", u"apartment", 0xea40},
    {u"calendar", u"calendar_today", 0xe935},
    {u"calendar.badge.exclamationmark", u"event_busy", 0xe615},
    {u"calendar.badge.plus", u"edit_calendar", 0xe742},
    {u"chart.bar", u"bar_chart", 0xe26b},
    {u"chart.line.uptrend.xyaxis", u"trending_up", 0xe8e5},
    {u"checklist", u"checklist", 0xe6b1},
    {u"checkmark", u"check", 0xe5ca},
    {u"checkmark.circle", u"check_circle_outline", 0xe92d},
    {u"checkmark.circle.fill", u"check_circle", 0xe86c},
    {u"checkmark.seal", u"verified", 0xef76},
    {u"chevron.down", u"expand_more", 0xe5cf},
    {u"chevron.left", u"chevron_left", 0xe5cb},
    {u"chevron.right", u"chevron_right", 0xe5cc},
    {u"chevron.up", u"expand_less", 0xe5ce},
    {u"chevron.up.chevron.down", u"unfold_more", 0xe5d7},
    {u"circle", u"radio_button_unchecked", 0xe836},
    {u"circle.dashed", u"radio_button_unchecked", 0xe836},
    {u"circle.inset.filled", u"radio_button_checked", 0xe837},
    {u"clock", u"schedule", 0xe8b5},
    {u"doc.badge.plus", u"note_add", 0xe89c},
    {u"doc.on.doc", u"content_copy", 0xe14d},
    {u"doc.plaintext", u"article", 0xef42},
    {u"doc.text", u"description", 0xe873},
    {u"doc.text.magnifyingglass", u"find_in_page", 0xe880},
    {u"dollarsign.circle", u"paid", 0xf041},
    {u"dumbbell", u"fitness_center", 0xeb43},
    {u"ear", u"hearing", 0xe023},
    {u"ellipsis", u"more_horiz", 0xe5d3},
    {u"ellipsis.circle", u"more_horiz", 0xe5d3},
    {u"envelope", u"mail_outline", 0xe0e1},
    {u"exclamationmark.bubble", u"feedback", 0xe87f},
    {u"exclamationmark.circle", u"error_outline", 0xe001},
    {u"exclamationmark.circle.fill", u"error", 0xe000},
    {u"exclamationmark.shield", u"gpp_maybe", 0xf014},
    {u"exclamationmark.triangle", u"warning_amber", 0xf083},
    {u"exclamationmark.triangle.fill", u"warning", 0xe002},
    {u"eye", u"visibility", 0xe8f4},
    {u"eye.slash", u"visibility_off", 0xe8f5},
    {u"flag", u"flag", 0xe153},
    {u"flag.checkered", u"sports_score", 0xf06e},
    {u"forward.circle.fill", u"fast_forward", 0xe01f},
    {u"gear", u"settings", 0xe8b8},
    {u"gearshape", u"settings", 0xe8b8},
    {u"gobackward.15", u"replay", 0xe042},
    {u"goforward.15", u"forward_10", 0xe056},
    {u"hand.raised", u"back_hand", 0xe764},
    {u"hand.tap", u"touch_app", 0xe913},
    {u"hand.thumbsup.fill", u"thumb_up", 0xe8dc},
    {u"hand.wave", u"waving_hand", 0xe766},
    {u"house", u"home", 0xe88a},
    {u"icloud.slash", u"cloud_off", 0xe2c1},
    {u"info.circle", u"info", 0xe88e},
    {u"key", u"key", 0xe73c},
    {u"lightbulb", u"lightbulb", 0xe0f0},
    {u"link", u"link", 0xe157},
    {u"list.clipboard", u"assignment", 0xe85d},
    {u"lock", u"lock", 0xe897},
    {u"lock.shield", u"admin_panel_settings", 0xef3d},
    {u"magnifyingglass", u"search", 0xe8b6},
    {u"map", u"map", 0xe55b},
    {u"megaphone", u"campaign", 0xef49},
    {u"mic", u"mic_none", 0xe02a},
    {u"mic.fill", u"mic", 0xe029},
    {u"note.text", u"notes", 0xe26c},
    {u"number", u"numbers", 0xeac7},
    {u"paperplane", u"send", 0xe163},
    {u"pause.circle", u"pause_circle_outline", 0xe036},
    {u"pause.circle.fill", u"pause_circle_filled", 0xe035},
    {u"pause.fill", u"pause", 0xe034},
    {u"pencil", u"edit", 0xe3c9},
    {u"person", u"person_outline", 0xe7ff},
    {u"person.2", u"people", 0xe7fb},
    {u"person.3", u"groups", 0xf233},
    {u"person.3.fill", u"groups", 0xf233},
    {u"person.badge.key.fill", u"vpn_key", 0xe0da},
    {u"person.badge.plus", u"person_add", 0xe7fe},
    {u"person.crop.circle", u"account_circle", 0xe853},
    {u"person.crop.circle.badge.questionmark", u"contact_support", 0xe94c},
    {u"person.fill", u"person", 0xe7fd},
    {u"person.fill.checkmark", u"how_to_reg", 0xe174},
    {u"person.text.rectangle", u"badge", 0xea67},
    {u"person.wave.2", u"record_voice_over", 0xe91f},
    {u"phone.down.fill", u"call_end", 0xe0b1},
    {u"phone.fill", u"call", 0xe0b0},
    {u"play.circle", u"play_circle_outline", 0xe039},
    {u"play.circle.fill", u"play_circle_filled", 0xe038},
    {u"play.fill", u"play_arrow", 0xe037},
    {u"plus", u"add", 0xe145},
    {u"plus.circle", u"add_circle_outline", 0xe148},
    {u"puzzlepiece.extension", u"extension", 0xe87b},
    {u"questionmark.bubble", u"live_help", 0xe0c6},
    {u"questionmark.circle", u"help_outline", 0xe8fd},
    {u"quote.bubble", u"format_quote", 0xe244},
    {u"rectangle.stack", u"layers", 0xe53b},
    {u"scope", u"gps_fixed", 0xe1b3},
    {u"sidebar.trailing", u"view_sidebar", 0xf114},
    {u"sparkles", u"auto_awesome", 0xe65f},
    {u"speaker.slash.fill", u"volume_off", 0xe04f},
    {u"speaker.wave.2.fill", u"volume_up", 0xe050},
    {u"square.and.arrow.down", u"download", 0xf090},
    {u"square.and.pencil", u"edit_note", 0xe745},
    {u"square.grid.2x2", u"grid_view", 0xe9b0},
    {u"star.fill", u"star", 0xe838},
    {u"stop.fill", u"stop", 0xe047},
    {u"tag", u"sell", 0xf05b},
    {u"target", u"track_changes", 0xe8e1},
    {u"text.badge.star", u"stars", 0xe8d0},
    {u"text.bubble", u"chat", 0xe0b7},
    {u"text.bubble.fill", u"chat", 0xe0b7},
    {u"theatermasks.fill", u"theater_comedy", 0xea66},
    {u"timer", u"timer", 0xe425},
    {u"trash", u"delete_outline", 0xe92e},
    {u"video", u"videocam", 0xe04b},
    {u"waveform", u"graphic_eq", 0xe1b8},
    {u"waveform.path.ecg", u"monitor_heart", 0xeaa2},
    {u"wrench.and.screwdriver", u"build", 0xe869},
    {u"xmark", u"close", 0xe5cd},
    {u"xmark.circle.fill", u"cancel", 0xe5c9},
};

// Binary search over kTable, comparing whole names by their UTF-16 code units, so case and dots
// count. An entry put out of order can make itself or others impossible to find, with no error, as
// the search goes on in the wrong half. A hit points into the table itself and stays valid for the
// life of the program; a miss is null.
const IconEntry* find(QStringView symbol) {
    const auto* end = std::end(kTable);
    // lower_bound gives the first entry not less than the symbol, which need not be the symbol:
    // `bell.fill` sorts after `bell.badge.fill` and lands on `brain`.
    const auto* it =
        std::lower_bound(std::begin(kTable), end, symbol,
                         [](const IconEntry& e, QStringView s) { return e.symbol < s; });
    // The end is ruled out before the entry is read, as a name sorting after `xmark.circle.fill`,
    // the last one, lands there.
    return it != end && it->symbol == symbol ? it : nullptr;
}

}  // namespace

// A view of the static array, not a copy, in symbol order. Codepoints can repeat, as `gear` and
// `gearshape` both have 0xe8b8, so a codepoint does not always lead back to one symbol.
std::span<const IconEntry> table() {
    return kTable;
}

QString glyph(QStringView symbol) {
    // One QChar is enough since each codepoint in the table fits in 16 bits; one above 0xffff
    // would take a surrogate pair.
    if (const IconEntry* e = find(symbol))
        return QString(QChar(e->codepoint));
    // An unknown name, the empty one included, gives a bullet, so the caller gets one character
    // either way; contains() tells the two cases apart.
    return QString(QChar(0x2022));
}

bool contains(QStringView symbol) {
    return find(symbol) != nullptr;
}

QString fontFamily() {
    // registerFont() looks for exactly this name among the installed families, so it has to match
    // the family name stored in the font file.
    return QStringLiteral("Material Icons");
}

// Needs the QGuiApplication to exist, as the font database does. It reports nothing back: after a
// failure glyph() still gives the same characters, and only the log tells that the font is
// missing.
void registerFont() {
    static bool done = false;
    if (done)
        return;
    // Set before the outcome is known, so a failed attempt is not repeated and the log line comes
    // at most once.
    done = true;
    // A family already installed on the system is used as it is, and the file below is not looked
    // at.
    if (QFontDatabase::families().contains(fontFamily()))
        return;
    const QString file = QStringLiteral(
        "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf");
    // The short circuit keeps a missing file from being loaded; a file that exists but cannot be
    // loaded gives -1, and both cases end in the one log line.
    if (!QFile::exists(file) || QFontDatabase::addApplicationFont(file) < 0) {
        logLine(u"Icons", QStringLiteral("the Material Icons font is not available"));
    }
}

}  // namespace tessarine::design::Icons

#include "moc_Icons.cpp"
