#pragma once

namespace tessarine::DemoData {

// {"oneOnOne": {...}, "presentation": {...}}, each with "segments" (speaker, start, end, text),
// "summary" (Markdown) and "insights" (the insights document).
const char* demoMeetingsJson();

}  // namespace tessarine::DemoData
