/*
 * Holds the state of a provider settings section and writes edits through to BYOKSettings,
 * BYOKKeychain and the ChatGPT plan check. Edits to the model or address go through a change
 * helper that compares, keeps and stores the text; the public setters add a redraw, while load()
 * runs both helpers and redraws after them. Choosing a provider, saving a key and removing one end
 * in load(), which takes the provider, model, key state and address afresh. The keychain and plan
 * calls are coroutines, so the object may be gone when they resume, and each checks a QPointer
 * before touching members again.
 */
#include "localai/BYOKSettingsModel.h"

#include <QPointer>

#include "foundation/NotificationHub.h"
#include "localai/BYOKKeychain.h"
#include "localai/PrivateInference.h"
#include "platform/Analytics.h"

namespace tessarine {

namespace {

// Blanks as the key field's button sees them: a key of spaces and tabs cannot be saved by it.
bool isBlank(const QString& text) {
    for (const QChar c : text) {
        // Only spaces and tabs count, and empty text is blank too. A lone line break passes here,
        // but BYOKKeychain::save trims it to nothing and returns false.
        if (c != u' ' && c != u'\t')
            return false;
    }
    return true;
}

}  // namespace

BYOKSettingsModel::BYOKSettingsModel(QObject* parent)
    : QObject(parent), provider_(BYOKSettings::provider()) {
    // Filled directly, with no signal. The model and key fields stay empty until load() runs.
    readiness_ = readinessOfAll();
    NotificationHub::instance().observe(QString(BYOKSettings::customServerURLChangedNotification),
                                        this, [this](const QVariantMap&) { followServerURL(); });
}

QStringList BYOKSettingsModel::providers() {
    QStringList raws;
    for (const BYOKProvider provider : allBYOKProviders)
        raws.append(toString(provider));
    return raws;
}

QStringList BYOKSettingsModel::providerNames() {
    QStringList names;
    for (const BYOKProvider provider : allBYOKProviders)
        names.append(displayName(provider));
    return names;
}

std::array<bool, allBYOKProviders.size()> BYOKSettingsModel::readinessOfAll() {
    std::array<bool, allBYOKProviders.size()> ready{};
    for (size_t i = 0; i < allBYOKProviders.size(); ++i)
        ready[i] = BYOKSettings::isConfigured(allBYOKProviders[i]);
    return ready;
}

// The wording names what the provider lacks: a sign-in, an address or, for the rest, a key. It
// goes by readiness alone, so a plan tile can differ from planStatusText, which waits for the
// tool's answer.
QString BYOKSettingsModel::statusText(BYOKProvider provider, bool ready) {
    switch (provider) {
        case BYOKProvider::ChatgptPlan:
            return ready ? QStringLiteral("Connected") : QStringLiteral("Not connected");
        case BYOKProvider::Custom:
            return ready ? QStringLiteral("Ready") : QStringLiteral("Needs a server URL");
        default:
            return ready ? QStringLiteral("Key saved") : QStringLiteral("Needs a key");
    }
}

QString BYOKSettingsModel::planStatusText(const std::optional<ChatGPTPlanEngine::Status>& status) {
    if (!status)
        return QStringLiteral("Checking the Codex CLI...");
    if (status->state.kind != ChatGPTPlanEngine::StateKind::Connected)
        return status->detail;
    // The engine can report Connected without an address, since it reads the email separately from
    // the sign-in file and that may yield none.
    if (!status->state.email)
        return QStringLiteral("Connected. Notes bill to your ChatGPT plan.");
    return QStringLiteral("Connected as ") + *status->state.email +
           QStringLiteral(". Notes bill to your ChatGPT plan.");
}

QString BYOKSettingsModel::privacyNote(BYOKProvider provider) {
    switch (provider) {
        case BYOKProvider::ChatgptPlan:
            return QStringLiteral(
                "Notes are written by the Codex CLI on your ChatGPT plan. Your OpenAI login stays "
                "in "
                "the terminal and never passes through Tessarine.");
        case BYOKProvider::Custom:
            return QStringLiteral(
                "Transcripts are sent to your server for analysis. Meetings stay stored on this "
                "computer.");
        default:
            return QStringLiteral("Transcripts are sent to ") + displayName(provider) +
                   QStringLiteral(
                       " for analysis using your key. Meetings stay stored on this computer.");
    }
}

QVariantList BYOKSettingsModel::readinessList() const {
    QVariantList list;
    list.reserve(qsizetype(readiness_.size()));
    for (const bool ready : readiness_)
        list.append(ready);
    return list;
}

QStringList BYOKSettingsModel::tileStatus() const {
    QStringList texts;
    // Uses the stored readiness_ rather than asking again, so the texts match readinessList() from
    // the same redraw.
    for (size_t i = 0; i < allBYOKProviders.size(); ++i)
        texts.append(statusText(allBYOKProviders[i], readiness_[i]));
    return texts;
}

// Both fields are stored on every change, whether typed or filled in by load (so a provider's
// default model is stored once the section has shown it); an unchanged text stores nothing.
bool BYOKSettingsModel::changeModel(const QString& model) {
    if (model == model_)
        return false;
    model_ = model;
    BYOKSettings::setModel(model_, provider_);
    return true;
}

void BYOKSettingsModel::setModel(const QString& model) {
    if (changeModel(model))
        redraw();
}

QString BYOKSettingsModel::modelPlaceholder() const {
    switch (provider_) {
        case BYOKProvider::ChatgptPlan:
            return QStringLiteral("Account default");
        case BYOKProvider::Custom:
            return QStringLiteral("Model id from your server");
        default:
            return defaultModel(provider_);
    }
}

void BYOKSettingsModel::setKeyInput(const QString& key) {
    if (key == keyInput_)
        return;
    keyInput_ = key;
    redraw();
}

bool BYOKSettingsModel::canSaveKey() const {
    return !isBlank(keyInput_);
}

QString BYOKSettingsModel::keyNote() const {
    // A held key wins over the custom server's hint. hasKey_ is refreshed by load(), not by
    // redraw().
    if (hasKey_)
        return QStringLiteral("Saved in your keyring.");
    if (provider_ == BYOKProvider::Custom)
        return QStringLiteral("Optional. Add one only if your server requires it.");
    return QStringLiteral("Stored in your keyring, never on disk.");
}

bool BYOKSettingsModel::changeServerURL(const QString& url) {
    if (url == serverURL_)
        return false;
    // Set before storing: followServerURL then finds equal text when told of this write and leaves
    // the field alone.
    serverURL_ = url;
    BYOKSettings::setCustomServerURL(serverURL_);
    return true;
}

// The address is written elsewhere too (the engine of this computer's language model moved to a
// new port): the field follows the stored text. The field's own writes store what it shows
// already and change nothing here, so a user typing keeps the cursor.
void BYOKSettingsModel::followServerURL() {
    const QString stored = BYOKSettings::customServerURL();
    if (stored == serverURL_)
        return;
    // Assigned directly, not through changeServerURL, which would write the text just read back to
    // the settings.
    serverURL_ = stored;
    redraw();
}

void BYOKSettingsModel::setServerURL(const QString& url) {
    if (changeServerURL(url))
        redraw();
}

bool BYOKSettingsModel::planConnected() const {
    return planStatus_ && planStatus_->state.kind == ChatGPTPlanEngine::StateKind::Connected;
}

void BYOKSettingsModel::load() {
    provider_ = BYOKSettings::provider();
    // provider_ must be set by now, because changeModel stores under it. In the other order, the
    // new provider's model would be saved as the old one's.
    changeModel(BYOKSettings::model(provider_));
    hasKey_ = BYOKKeychain::holdsKey(provider_);
    // An unsaved key is dropped, so text typed for one provider cannot be saved under the next.
    keyInput_.clear();
    changeServerURL(BYOKSettings::customServerURL());
    // Asks only while there is no answer yet; later checks need an explicit refreshPlanStatus().
    if (provider_ == BYOKProvider::ChatgptPlan && !planStatus_)
        refreshPlanStatus();
    redraw();
}

void BYOKSettingsModel::select(const QString& providerRaw) {
    const std::optional<BYOKProvider> pressed = byokProviderFromString(providerRaw);
    if (!pressed)
        return;
    provider_ = *pressed;
    // Stored before load(), which reads the provider back from the settings and would otherwise
    // return to the earlier one.
    BYOKSettings::setProvider(*pressed);
    Analytics::capture(QStringLiteral("byok_provider_selected"),
                       QVariantMap{{QStringLiteral("provider"), toString(*pressed)}});
    load();
}

QCoro::Task<> BYOKSettingsModel::saveKeyTask() {
    // Return pressed again while the keyring is still writing saves nothing a second time.
    if (isSavingKey_)
        co_return;
    isSavingKey_ = true;
    // Copied because another tile can be pressed during the wait; the event below must name the
    // provider the key was saved for.
    const BYOKProvider provider = provider_;
    QPointer<BYOKSettingsModel> self(this);
    const bool saved = co_await BYOKKeychain::save(keyInput_, provider);
    if (!self)
        co_return;
    // Cleared before the result is looked at, so a refused key can be tried again. The typed text
    // stays, as load() is not reached.
    isSavingKey_ = false;
    if (!saved)
        co_return;
    Analytics::capture(QStringLiteral("byok_key_saved"),
                       QVariantMap{{QStringLiteral("provider"), toString(provider)}});
    load();
}

QCoro::Task<> BYOKSettingsModel::removeKeyTask() {
    QPointer<BYOKSettingsModel> self(this);
    co_await BYOKKeychain::remove(provider_);
    if (self)
        load();
}

void BYOKSettingsModel::refreshPlanStatus() {
    if (isCheckingPlan_)
        return;
    // Raised before the redraw so the section shows the check as running, and before checkPlan(),
    // which lowers it when the answer arrives. The task is not awaited; it carries on by itself.
    isCheckingPlan_ = true;
    redraw();
    checkPlan();
}

QCoro::Task<> BYOKSettingsModel::checkPlan() {
    QPointer<BYOKSettingsModel> self(this);
    ChatGPTPlanEngine::Status status = co_await ChatGPTPlanEngine::status();
    if (!self)
        co_return;
    planStatus_ = std::move(status);
    isCheckingPlan_ = false;
    redraw();
}

void BYOKSettingsModel::redraw() {
    // Readiness is renewed before the signal, since bindings read it while handling changed().
    readiness_ = readinessOfAll();
    emit changed();
}

}  // namespace tessarine

#include "moc_BYOKSettingsModel.cpp"
