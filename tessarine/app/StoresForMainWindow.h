#pragma once

#include "mainwindow/MainWindowPages.h"

namespace tessarine {

class MainWindowServices;

// The main window's view of the stores its pages share, which the window's services own.
class StoresForMainWindow : public MainWindowPages {
    Q_OBJECT

public:
    explicit StoresForMainWindow(MainWindowServices& services, QObject* parent = nullptr);

    void loadAll() override;
    void refreshInsights() override;
    void catchUpWithMeetings() override;
    void fetchConversations() override;
    void openConversation(const QUuid& conversationId) override;
    QCoro::Task<std::optional<RoleplaySession>> savePracticeSession(
        NewPracticeSession input) override;
    QString practiceSaveError() const override;
    void analyzePracticeSession(const RoleplaySession& session) override;
    void attachPracticeCall(RoleplayCallController* controller) override;

private:
    MainWindowServices& services_;
};

}  // namespace tessarine
