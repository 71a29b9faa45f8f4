#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include "design/KeyedRowsModel.h"
#include "practice/RoleplayPayloads.h"
#include "practice/RoleplayTemplate.h"

namespace tessarine {

class RoleplayStore;
Q_MOC_INCLUDE("practice/RoleplayStore.h")
class SelectionBinding;

// The practice home over the role-play store: its open and completed rows, the starter and
// built-in templates, the two sheets' state and the two ways of making a scenario. Every path
// ends on a scenario page; none starts a call.
class RoleplayListModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(
        tessarine::RoleplayStore* roleplayStore READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(tessarine::SelectionBinding* selection MEMBER selection_ NOTIFY storeChanged)
    Q_PROPERTY(QVariantList openRows READ openRows NOTIFY rowsChanged)
    Q_PROPERTY(QVariantList completedRows READ completedRows NOTIFY rowsChanged)
    // The same rows for the page's lists: a publish redraws only the rows that changed, and a
    // long list comes in steps after the first frame.
    Q_PROPERTY(QObject* openRowsModel READ openRowsModel CONSTANT)
    Q_PROPERTY(QObject* completedRowsModel READ completedRowsModel CONSTANT)
    Q_PROPERTY(QVariantList starterTemplates READ starterTemplates CONSTANT)
    Q_PROPERTY(QVariantList allTemplates READ allTemplates CONSTANT)
    Q_PROPERTY(
        bool showAllTemplates READ showAllTemplates WRITE setShowAllTemplates NOTIFY sheetsChanged)
    Q_PROPERTY(bool showCustomPromptSheet READ showCustomPromptSheet WRITE setShowCustomPromptSheet
                   NOTIFY sheetsChanged)
    Q_PROPERTY(QString customPrompt READ customPrompt WRITE setCustomPrompt NOTIFY sheetsChanged)
    Q_PROPERTY(bool canCreateCustom READ canCreateCustom NOTIFY sheetsChanged)

public:
    explicit RoleplayListModel(QObject* parent = nullptr);

    RoleplayStore* store() const;
    void setStore(RoleplayStore* store);
    const QVariantList& openRows() const { return openRows_; }
    const QVariantList& completedRows() const { return completedRows_; }
    QObject* openRowsModel() { return &openRowsModel_; }
    QObject* completedRowsModel() { return &completedRowsModel_; }
    QVariantList starterTemplates() const;
    QVariantList allTemplates() const;
    bool showAllTemplates() const { return showAllTemplates_; }
    void setShowAllTemplates(bool value);
    bool showCustomPromptSheet() const { return showCustomPromptSheet_; }
    void setShowCustomPromptSheet(bool value);
    const QString& customPrompt() const { return customPrompt_; }
    void setCustomPrompt(const QString& text);
    bool canCreateCustom() const { return !customPrompt_.trimmed().isEmpty(); }

    // The page came into view: the screen view, then sessions and scenarios reloaded in turn.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void openScenario(const QString& id);
    // The header's and the empty state's "Custom scenario": an empty editor, unless the last
    // creation failed, whose text is kept to try again.
    Q_INVOKABLE void openCustomSheet();
    Q_INVOKABLE void startFromTemplate(const QString& templateId);
    Q_INVOKABLE void createCustom();

    // A template card's fields, as QML reads them.
    static QVariantMap templateMap(const RoleplayTemplate& t);

signals:
    void storeChanged();
    void rowsChanged();
    void sheetsChanged();

private:
    void rebuild();
    void create(RoleplayPayloads::ScenarioInsert scenario, bool isCustom);

    QPointer<RoleplayStore> store_;
    SelectionBinding* selection_ = nullptr;
    QVariantList openRows_;
    QVariantList completedRows_;
    KeyedRowsModel openRowsModel_;
    KeyedRowsModel completedRowsModel_;
    bool showAllTemplates_ = false;
    bool showCustomPromptSheet_ = false;
    QString customPrompt_;
    bool keepPromptOnOpen_ = false;
    QMetaObject::Connection storeConnection_;
};

}  // namespace tessarine
