#pragma once

#include <QLatin1String>
#include <QString>
#include <QVariantMap>

#include <optional>
#include <utility>
#include <vector>

// The product-analytics facade: the one door through which the application reports events,
// screen views and the signed-in user's identity. It sets the shared analytics client up once,
// attaches the common properties to every event, keeps the names of events and screens here,
// sends "first_login" once per user, and drops events and screen views until it is set up.

// Every event name, in declaration order: X(constant, "text").
#define TESSARINE_ANALYTICS_EVENTS(X)                                                      \
    X(signinStarted, "signin_started")                                                     \
    X(signinCompleted, "signin_completed")                                                 \
    X(signinFailed, "signin_failed")                                                       \
    X(signedOut, "signed_out")                                                             \
    X(firstLogin, "first_login")                                                           \
    X(recordingStarted, "recording_started")                                               \
    X(recordingStopped, "recording_stopped")                                               \
    X(recordingStartFailed, "recording_start_failed")                                      \
    X(meetingCreated, "meeting_created")                                                   \
    X(meetingDeleted, "meeting_deleted")                                                   \
    X(meetingViewed, "meeting_viewed")                                                     \
    X(voiceAnalysisRequested, "voice_analysis_requested")                                  \
    X(chatMessageSent, "chat_message_sent")                                                \
    X(meetingChatStarted, "meeting_chat_started")                                          \
    X(insightsRequested, "insights_requested")                                             \
    X(insightsCompleted, "insights_completed")                                             \
    X(insightsFailed, "insights_failed")                                                   \
    X(insightViewed, "insight_viewed")                                                     \
    X(onboardingPermissionGranted, "onboarding_permission_granted")                        \
    X(onboardingPermissionsCompleted, "onboarding_permissions_completed")                  \
    X(onboardingRecordingConsentAcknowledged, "onboarding_recording_consent_acknowledged") \
    X(onboardingStarted, "onboarding_started")                                             \
    X(onboardingStepViewed, "onboarding_step_viewed")                                      \
    X(onboardingStepCompleted, "onboarding_step_completed")                                \
    X(onboardingLinkedinSubmitted, "onboarding_linkedin_submitted")                        \
    X(onboardingLinkedinEditStarted, "onboarding_linkedin_edit_started")                   \
    X(onboardingLinkedinEditCompleted, "onboarding_linkedin_edit_completed")               \
    X(onboardingResearchStarted, "onboarding_research_started")                            \
    X(onboardingResearchCompleted, "onboarding_research_completed")                        \
    X(onboardingCompleted, "onboarding_completed")                                         \
    X(onboardingResearchFailed, "onboarding_research_failed")                              \
    X(onboardingResearchRetried, "onboarding_research_retried")                            \
    X(onboardingResearchSkipped, "onboarding_research_skipped")                            \
    X(onboardingPathSelected, "onboarding_path_selected")                                  \
    X(onboardingContextSubmitted, "onboarding_context_submitted")                          \
    X(onboardingProfileViewed, "onboarding_profile_viewed")                                \
    X(onboardingProfileEditStarted, "onboarding_profile_edit_started")                     \
    X(onboardingProfileEditCompleted, "onboarding_profile_edit_completed")                 \
    X(onboardingGoalDraftStarted, "onboarding_goal_draft_started")                         \
    X(onboardingGoalDraftCompleted, "onboarding_goal_draft_completed")                     \
    X(onboardingGoalDraftFailed, "onboarding_goal_draft_failed")                           \
    X(onboardingGoalEdited, "onboarding_goal_edited")                                      \
    X(onboardingSaveStarted, "onboarding_save_started")                                    \
    X(onboardingSaveFailed, "onboarding_save_failed")                                      \
    X(onboardingEnteredApp, "onboarding_entered_app")                                      \
    X(onboardingBackClicked, "onboarding_back_clicked")                                    \
    X(appOpened, "app_opened")                                                             \
    X(micActivityDetected, "mic_activity_detected")                                        \
    X(micPromptSuppressed, "mic_prompt_suppressed")                                        \
    X(notificationShown, "notification_shown")                                             \
    X(notificationAction, "notification_action")                                           \
    X(recordingCheckinShown, "recording_checkin_shown")                                    \
    X(recordingCheckinContinued, "recording_checkin_continued")                            \
    X(recordingAutoStopped, "recording_auto_stopped")                                      \
    X(calendarCtaShown, "calendar_cta_shown")                                              \
    X(calendarCtaTapped, "calendar_cta_tapped")                                            \
    X(settingsOpened, "settings_opened")                                                   \
    X(settingsClosed, "settings_closed")                                                   \
    X(settingsPageOpened, "settings_page_opened")                                          \
    X(granolaKeySaved, "granola_key_saved")                                                \
    X(profileSaved, "profile_saved")                                                       \
    X(profileSaveFailed, "profile_save_failed")                                            \
    X(goalCreated, "goal_created")                                                         \
    X(goalIntakeStarted, "goal_intake_started")                                            \
    X(playbookIntakeStarted, "playbook_intake_started")                                    \
    X(goalUpdated, "goal_updated")                                                         \
    X(goalCompleted, "goal_completed")                                                     \
    X(goalReactivated, "goal_reactivated")                                                 \
    X(resumeUploaded, "resume_uploaded")                                                   \
    X(resumeUploadFailed, "resume_upload_failed")                                          \
    X(resumeDeleted, "resume_deleted")                                                     \
    X(demoOnboardingStarted, "demo_onboarding_started")                                    \
    X(demoOnboardingCompleted, "demo_onboarding_completed")                                \
    X(roleplayCallStarted, "roleplay_call_started")                                        \
    X(roleplayCallEnded, "roleplay_call_ended")                                            \
    X(roleplaySessionCreated, "roleplay_session_created")                                  \
    X(roleplaySessionViewed, "roleplay_session_viewed")                                    \
    X(roleplaySessionDeleted, "roleplay_session_deleted")                                  \
    X(roleplayAnalysisRequested, "roleplay_analysis_requested")                            \
    X(roleplayAnalysisCompleted, "roleplay_analysis_completed")                            \
    X(roleplayAnalysisFailed, "roleplay_analysis_failed")                                  \
    X(feedback360CycleCreated, "feedback360-cycle-created")                                \
    X(feedback360CycleViewed, "feedback360-cycle-viewed")                                  \
    X(feedback360CycleDeleted, "feedback360-cycle-deleted")                                \
    X(feedback360ParticipantAdded, "feedback360-participant-added")

// Every screen name: X(constant, "text").
#define TESSARINE_ANALYTICS_SCREENS(X)                    \
    X(auth, "Auth")                                       \
    X(permissionsOnboarding, "Permissions Onboarding")    \
    X(coachingOnboarding, "Coaching Onboarding")          \
    X(main, "Main")                                       \
    X(chat, "Chat")                                       \
    X(chatConversation, "Chat Conversation")              \
    X(meetingDetail, "Meeting Detail")                    \
    X(people, "People")                                   \
    X(personDetail, "Person Detail")                      \
    X(settings, "Settings")                               \
    X(aboutMe, "About Me")                                \
    X(feedback360, "360 Feedback")                        \
    X(feedback360Detail, "360 Feedback Detail")           \
    X(demoOnboarding, "Demo Onboarding")                  \
    X(insightsList, "Insights List")                      \
    X(insightDetail, "Insight Detail")                    \
    X(roleplayList, "Roleplay List")                      \
    X(roleplayDetail, "Roleplay Detail")                  \
    X(roleplayScenarioDetail, "Roleplay Scenario Detail") \
    X(helpAndSupport, "Help & Support")

namespace tessarine::Analytics {

namespace Event {
#define TESSARINE_ANALYTICS_CONSTANT(name, text) inline constexpr QLatin1String name{text};
TESSARINE_ANALYTICS_EVENTS(TESSARINE_ANALYTICS_CONSTANT)
}  // namespace Event

namespace Screen {
TESSARINE_ANALYTICS_SCREENS(TESSARINE_ANALYTICS_CONSTANT)
#undef TESSARINE_ANALYTICS_CONSTANT
}  // namespace Screen

// (constant name, text) of every event and screen, in declaration order.
const std::vector<std::pair<QLatin1String, QLatin1String>>& allEvents();
const std::vector<std::pair<QLatin1String, QLatin1String>>& allScreens();

// The user-defaults key of the lower-cased ids whose "first_login" has been handled.
inline constexpr QLatin1String firstLoginTrackedUserIdsKey{"Analytics.firstLoginTrackedUserIds"};

// All operations may be called from any thread, return at once and never fail.

// Set-up of the shared client, once, at start-up. Does nothing in archive-server mode
// ("--mcp-serve"), whose process never reports anything.
void setup();
bool isConfigured();

// Identifies the user by the lower-cased id; "email" is a user property only when present and
// not empty. Reaches the client whether or not set-up has run.
void identify(const QString& userId, const std::optional<QString>& email = std::nullopt);
// Forgets the identity (sign-out, after "signed_out" is captured).
void reset();

// Dropped silently before set-up; otherwise handed to the client unchanged.
void capture(const QString& event, const std::optional<QVariantMap>& properties = std::nullopt);
void screen(const QString& screenName, const std::optional<QVariantMap>& properties = std::nullopt);

// Stores the lower-cased id and, the first time for that id and only once set up, captures
// "first_login" without properties.
void trackFirstLoginIfNeeded(const QString& userId);

// At the end of the process: events still waiting go out within `timeoutMs`; the rest is kept
// for the next start.
void shutdown(int timeoutMs);

// Registers "processing_mode", "byok_provider" and "transcription_engine" from the current
// settings; called by set-up and by the setters of those settings. Nothing before set-up.
void registerCommonProperties();

namespace testing {
// Back to the state at launch (not configured), so each test starts afresh.
void resetConfigured();
}  // namespace testing

}  // namespace tessarine::Analytics
