#pragma once
// Property dialogs of a tab, a group and a site. Each works on the caller's copies of the records and
// refuses an empty name or one that another record under the same parent carries exactly; after such
// a message the dialog stays open. Controls keep their resource numbers (control(id)).

#include "sites/SiteData.h"

#include <QDialog>
#include <QHash>
#include <QPair>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;

class CPropDialog : public QDialog
{
    Q_OBJECT
public:
    // Control by its number (1001 ... 1209, 1 OK, 2 Cancel); null when the dialog has none.
    QWidget *control(int id) const { return m_controls.value(id); }
    QLineEdit *lineEdit(int id) const;
    QComboBox *typeList() const;
    QPlainTextEdit *descEdit() const;

    // Capacity of the free text once its line breaks are stored escaped.
    static constexpr int kDescCapacity = kSiteDescMax;

    // A validation message as the operator sees it: the message and the box title, which is the
    // dialog's own title. A language text "message\ncaption" loses its caption line.
    QPair<QString, QString> MessageFor(const QString &key) const;

protected:
    // level 0: tab part only; 1: tab and group; 2: tab, group and site.
    CPropDialog(int level, QWidget *parent);
    // A validation message for `key` (MessageFor), with an error icon.
    virtual void ShowMessage(const QString &key);
    // The box itself.
    virtual void ShowBox(const QString &message, const QString &caption);
    // The edit the cursor starts in when the dialog shows.
    void StartIn(int id);
    void showEvent(QShowEvent *event) override;
    // True when the level a new record would join is full; the reason has been shown then.
    bool RefusedAsFull(const QString &key, int count, const QString &parentName);
    // True when a new or changed name holds a character names may not hold; the reason has been
    // shown then. A record keeps the name it already holds (`kept`), whatever it holds.
    bool RefusedForCharacters(const QString &name, const QString &kept = QString());
    // Selects the list item whose data equals `type`.
    void SelectType(int type);
    // Text of a one-line edit, cut to the name capacity.
    QString NameText(int id) const;

private:
    QHash<int, QWidget *> m_controls;
    int m_startField = 0;
    // The parent named by the last level-full refusal, and its count.
    QString m_fullParent;
    int m_fullCount = 0;
};

class CDlgPropModel : public CPropDialog
{
    Q_OBJECT
public:
    // Creation mode: `type` and `name` receive the operator's choice.
    CDlgPropModel(int *type, QString *name, QWidget *parent = nullptr);
    // Edit mode on a copy of the tab record; its name takes the new name.
    CDlgPropModel(ModelRecord *record, QWidget *parent = nullptr);

    void accept() override;

private:
    void Init();

    int *m_type = nullptr;
    QString *m_name = nullptr;
    ModelRecord *m_record = nullptr;
};

class CDlgPropGroup : public CPropDialog
{
    Q_OBJECT
public:
    // A group id of -1 stands for a new group.
    CDlgPropGroup(ModelRecord *tab, GroupRecord *group, QWidget *parent = nullptr);
    void accept() override;

private:
    ModelRecord *m_tab;
    GroupRecord *m_group;
};

class CDlgPropORVENX : public CPropDialog
{
    Q_OBJECT
public:
    // A site id of -1 stands for a new site.
    CDlgPropORVENX(ModelRecord *tab, GroupRecord *group, SiteRecord *site, QWidget *parent = nullptr);
    void accept() override;

private:
    ModelRecord *m_tab;
    GroupRecord *m_group;
    SiteRecord *m_site;
    QString m_heldAddr; // the address the site had when the dialog opened
};

// The dialogs as the views call them (modal); true when the operator confirmed.
bool RunModelProperties(QWidget *parent, bool create, int own, int &type, QString &name);
bool RunGroupProperties(QWidget *parent, ModelRecord &tab, GroupRecord &group);
bool RunSiteProperties(QWidget *parent, ModelRecord &tab, GroupRecord &group, SiteRecord &site);
