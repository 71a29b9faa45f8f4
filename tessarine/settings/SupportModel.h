#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoroTask>
#include <functional>
#include <optional>

namespace tessarine {

// What the diagnostics report is made of; each reader may fail ("Unknown").
struct DiagnosticsReaders {
    std::function<std::optional<QString>()> versionText;
    std::function<std::optional<QString>()> userId;  // upper-case hyphenated
    std::function<std::optional<QString>()> operatingSystem;
    std::function<std::optional<QString>()> hardwareModel;
    std::function<std::optional<QString>(const char* control)> hostControl;
    std::function<std::optional<quint64>()> memoryBytes;
    // Microphone and speaker, from the sound server's defaults: called off the GUI thread.
    std::function<std::pair<std::optional<QString>, std::optional<QString>>()> soundDevices;
};

namespace SupportDiagnostics {
inline constexpr int soundDeadlineMs = 2000;
// "<short version> (<build>)", each "?" when not configured.
QString versionText();
// The eight lines, without a trailing newline.
QString report(const DiagnosticsReaders& readers, const std::optional<QString>& microphone,
               const std::optional<QString>& speaker);
DiagnosticsReaders systemReaders();
// os-release's PRETTY_NAME and the kernel release.
std::optional<QString> operatingSystem(
    const QString& osReleasePath = QStringLiteral("/etc/os-release"));
// The computer's model as its firmware names it (the DMI product name); none when it gives none.
std::optional<QString> hardwareModel(
    const QString& dmiFolder = QStringLiteral("/sys/class/dmi/id"));
// The report with the sound devices asked for on a worker thread, "Unknown" after the deadline.
QCoro::Task<QString> gather(DiagnosticsReaders readers, int deadlineMs = soundDeadlineMs);
// mailto:<address>?subject=…&body=…, percent-encoded in UTF-8; empty for an unusable address.
QUrl mailLink(const QString& address, const QString& subject, const QString& body);
// Opens a link with the desktop's handler of its scheme.
bool openLink(const QUrl& url);
}  // namespace SupportDiagnostics

// The state of the Help & Support page, made anew for each visit. Main thread only.
class SupportModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(VersionStatus versionStatus READ versionStatus NOTIFY versionStatusChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY versionStatusChanged)
    Q_PROPERTY(QString diagnostics READ diagnostics NOTIFY diagnosticsChanged)
    Q_PROPERTY(bool didCopy READ didCopy NOTIFY didCopyChanged)
    Q_PROPERTY(QString supportEmail READ supportEmail CONSTANT)
    Q_PROPERTY(QString versionText READ versionText CONSTANT)

public:
    enum class VersionStatus { Checking, UpToDate, UpdateAvailable, Unavailable };
    Q_ENUM(VersionStatus)

    explicit SupportModel(QObject* parent = nullptr);
    // Tests: the feed, the readers, the running build and how links open.
    struct Options {
        QUrl feed;
        std::optional<DiagnosticsReaders> readers;
        std::function<std::optional<qint64>()> runningBuild;
        std::function<bool(const QUrl&)> openLink;
        int copyResetMs = 2000;
    };
    void setOptions(Options options) { options_ = std::move(options); }

    VersionStatus versionStatus() const { return versionStatus_; }
    static QString message(VersionStatus status);
    QString statusMessage() const { return message(versionStatus_); }
    QString diagnostics() const { return diagnostics_; }
    bool didCopy() const { return didCopy_; }
    QString supportEmail() const;
    QString versionText() const { return SupportDiagnostics::versionText(); }

    Q_INVOKABLE void pageAppeared();
    Q_INVOKABLE void openSupportEmail();
    Q_INVOKABLE void copyDiagnostics();
    Q_INVOKABLE void checkForUpdates();
    QCoro::Task<> refreshVersionStatus();
    QCoro::Task<> refreshDiagnostics();

signals:
    void versionStatusChanged();
    void diagnosticsChanged();
    void didCopyChanged();

private:
    Options options_;
    VersionStatus versionStatus_ = VersionStatus::Checking;
    QString diagnostics_;
    bool didCopy_ = false;
};

}  // namespace tessarine
