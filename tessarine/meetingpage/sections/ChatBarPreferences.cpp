/*
 * Keeps the ask bar's suggestion switch in the user defaults, with no copy in the object, and
 * announces changes through one process-wide signal that each instance relays as its own.
 */
#include "meetingpage/sections/ChatBarPreferences.h"

#include "foundation/UserDefaults.h"

namespace tessarine {

namespace {
// Every bar follows a change made on any other.
class PreferenceSignal : public QObject {
    Q_OBJECT
signals:
    void changed();
};
PreferenceSignal& preferenceSignal() {
    static PreferenceSignal signal;
    return signal;
}
}  // namespace

ChatBarPreferences::ChatBarPreferences(QObject* parent) : QObject(parent) {
    connect(&preferenceSignal(), &PreferenceSignal::changed, this,
            &ChatBarPreferences::showSuggestionsChanged);
}

bool ChatBarPreferences::showSuggestions() const {
    return UserDefaults::standard().optionalBool(showSuggestionsKey).value_or(true);
}

void ChatBarPreferences::setShowSuggestions(bool show) {
    if (show == showSuggestions())
        return;
    // Stored before the signal goes out, because listeners read the value back through
    // showSuggestions().
    UserDefaults::standard().set(showSuggestionsKey, show);
    emit preferenceSignal().changed();
}

}  // namespace tessarine

#include "ChatBarPreferences.moc"

#include "moc_ChatBarPreferences.cpp"
