/*
 * Builds and validates the property dialogs for a tab, a group and a site. The CPropDialog
 * constructor lays out one group box per level up to the level asked for and files every widget
 * under a number in m_controls; the other members reach widgets only through control(id). Each
 * subclass disables the parts above the record it edits, fills them from the records, and in
 * accept() reads the fields back and runs its checks in a fixed order. QDialog::accept is called
 * only when every check passes; a refusal shows a message box and leaves the dialog open. The Run*
 * functions at the end run the dialogs modally for the views.
 */
#include "views/PropDialogs.h"

#include "settings/Language.h"
#include "sites/ListEdit.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Language texts are looked up by a Latin-1 key.
QString Lang(const char *key)
{
    return GetLangString(QString::fromLatin1(key));
}

// The single item of the type list; its data is the tab type.
const QString kTypeItem = QStringLiteral("ORVEN Controller");

// The free text as the list stores it: every line break as an escaped carriage return and line feed,
// four characters, as the list file has always held them.
QString StoredDesc(QString typed)
{
    // A typed CR LF is first folded to a single line feed so it does not become CR CR LF; then
    // every line feed becomes CR LF before escaping. For example, "a\r\nb\nc" becomes "a\nb\nc"
    // and then "a\r\nb\r\nc".
    typed.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\n', QStringLiteral("\r\n"));
    return EscapeLineBreaks(typed);
}
} // namespace

// Controls are numbered by part: 1000s for the tab, 1100s for the group and 1200s for the site.
// The subclasses pass these ranges to DisableRange.
CPropDialog::CPropDialog(int level, QWidget *parent)
    : QDialog(parent)
{
    // Each dialog names itself once it knows whether it creates or edits.
    setWindowTitle(Lang("IDD_PROPERTIES"));
    setModal(true);
    // The dialogs' own face, as the grids use it; the nearest fixed-pitch face stands in when missing.
    QFont face(QStringLiteral("나눔고딕코딩"), 9);
    face.setStyleHint(QFont::TypeWriter);
    setFont(face);
    auto *top = new QVBoxLayout(this);

    // Labels show their texts as they stand: an "&" in a language text is no shortcut marker.
    auto label = [](const char *key) {
        auto *l = new QLabel(Lang(key));
        l->setTextFormat(Qt::PlainText);
        return l;
    };
    auto lineEdit = [](int max) {
        auto *e = new QLineEdit;
        e->setMaxLength(max);
        return e;
    };
    auto box = [&](int id, const char *key) {
        // A group box title treats "&" as a shortcut marker, so it is doubled to show the text as
        // it stands.
        auto *b = new QGroupBox(Lang(key).replace(u'&', QStringLiteral("&&")));
        m_controls.insert(id, b);
        top->addWidget(b);
        auto *grid = new QGridLayout(b);
        // Column 1 takes the spare width, so the fields widen with the dialog and the labels do
        // not.
        grid->setColumnStretch(1, 1);
        return grid;
    };
    auto row = [&](QGridLayout *grid, int labelId, QLabel *l, int fieldId, QWidget *field) {
        // Each call puts its label and field on a new row below those already in the grid, so rows
        // appear in call order.
        const int r = grid->rowCount();
        grid->addWidget(l, r, 0);
        grid->addWidget(field, r, 1);
        m_controls.insert(labelId, l);
        m_controls.insert(fieldId, field);
    };

    QGridLayout *model = box(1001, "IDC_PROPERTIES_GROUP_MODEL");
    auto *types = new QComboBox;
    // The item's data is DEF_MODEL_ORVENX, which SelectType matches and CDlgPropModel::accept
    // reports as the chosen type.
    types->addItem(kTypeItem, DEF_MODEL_ORVENX);
    row(model, 1002, label("IDC_PROPERTIES_STATIC_MODEL"), 1003, types);
    row(model, 1004, label("IDC_PROPERTIES_STATIC_MODELNAME"), 1005, lineEdit(kSiteNameMax));

    // Parts above the given level are never built, so control() returns null for their numbers and
    // the typed accessors return null too.
    if (level >= 1) {
        QGridLayout *group = box(1101, "IDC_PROPERTIES_GROUP_GROUP");
        row(group, 1102, label("IDC_PROPERTIES_STATIC_GROUPNAME"), 1103, lineEdit(kSiteNameMax));
    }
    if (level >= 2) {
        QGridLayout *site = box(1201, "IDC_PROPERTIES_GROUP_SITE");
        row(site, 1202, label("IDC_PROPERTIES_STATIC_SITENAME"), 1203, lineEdit(kSiteNameMax));
        row(site, 1204, label("IDC_PROPERTIES_STATIC_SITEADDR"), 1205, lineEdit(kSiteAddrMax));
        auto *desc = new QPlainTextEdit;
        // With this set, Tab moves the focus on instead of typing a tab character into the
        // description.
        desc->setTabChangesFocus(true);
        desc->setMinimumHeight(80);
        row(site, 1208, label("IDC_PROPERTIES_STATIC_SITEDESC"), 1209, desc);
    }

    auto *buttons = new QDialogButtonBox;
    QPushButton *ok = buttons->addButton(Lang("IDOK"), QDialogButtonBox::AcceptRole);
    QPushButton *cancel = buttons->addButton(Lang("IDCANCEL"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    // OK and Cancel are filed as 1 and 2 beside the field numbers.
    m_controls.insert(1, ok);
    m_controls.insert(2, cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    top->addWidget(buttons);
    setMinimumWidth(360);
}

// qobject_cast yields null both for a number with no control and for a control of another kind.
QLineEdit *CPropDialog::lineEdit(int id) const
{
    return qobject_cast<QLineEdit *>(control(id));
}

QComboBox *CPropDialog::typeList() const
{
    return qobject_cast<QComboBox *>(control(1003));
}

QPlainTextEdit *CPropDialog::descEdit() const
{
    return qobject_cast<QPlainTextEdit *>(control(1209));
}

// Most keys give the plain language text. Five keys are rebuilt from the dialog's state: the
// address refusal from the trimmed address, the description size from its stored (escaped) length,
// and the level-full texts from m_fullCount and m_fullParent.
QPair<QString, QString> CPropDialog::MessageFor(const QString &key) const
{
    QString text = GetLangString(key);
    if (key == QLatin1String("IDS_MSG_INVALID_ADDRESS")) {
        // The reason in full: what was typed and what is wrong with it.
        const QLineEdit *addr = lineEdit(1205);
        text = SiteAddressRefusal(addr ? addr->text().trimmed() : QString());
    } else if (key == QLatin1String("IDS_MSG_DESC_TOOLONG")) {
        text = DescTooLongText(descEdit() ? StoredDesc(descEdit()->toPlainText()).size() : 0);
    } else if (key == QLatin1String("IDS_MSG_LEVELFULL_TAB")) {
        // The text of the key is used when the language has one; otherwise the English fallback is
        // used, with %d filled from m_fullCount.
        text = FormatLangStringOr(key, QStringLiteral("The list already holds %d tabs, the most it can hold. Remove a "
                                                      "tab before adding another.\nProperties"),
                                  {m_fullCount});
    } else if (key == QLatin1String("IDS_MSG_LEVELFULL_GROUP")) {
        text = FormatLangStringOr(key, QStringLiteral("Tab '%s' already holds %d groups, the most a tab can hold. "
                                                      "Remove a group from it, or add the group to another tab.\nProperties"),
                                  {m_fullParent, m_fullCount});
    } else if (key == QLatin1String("IDS_MSG_LEVELFULL_SITE")) {
        text = FormatLangStringOr(key, QStringLiteral("Group '%s' already holds %d sites, the most a group can hold. "
                                                      "Remove a site from it, or add the site to another group.\nProperties"),
                                  {m_fullParent, m_fullCount});
    }
    // The box names the dialog it answers (New Tab, Edit Site, ...); the texts' common caption line
    // ("Properties") would not tell which one.
    return {PromptOf(text), windowTitle()};
}

void CPropDialog::ShowMessage(const QString &key)
{
    const auto [message, caption] = MessageFor(key);
    ShowBox(message, caption);
}

void CPropDialog::ShowBox(const QString &message, const QString &caption)
{
    QMessageBox::critical(this, caption, message);
}

void CPropDialog::StartIn(int id)
{
    m_startField = id;
}

// Focus is set after the base showEvent has run. When StartIn named no line edit (the default 0),
// nothing is focused here.
void CPropDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The name the dialog holds by then is selected, so that typing replaces it.
    if (QLineEdit *e = lineEdit(m_startField)) {
        e->setFocus(Qt::OtherFocusReason);
        e->selectAll();
    }
}

bool CPropDialog::RefusedAsFull(const QString &key, int count, const QString &parentName)
{
    // A count at or above kMaxRecordsPerLevel refuses. The count and parent are stored before
    // ShowMessage, because MessageFor reads them.
    if (count < kMaxRecordsPerLevel)
        return false;
    m_fullCount = count;
    m_fullParent = parentName;
    ShowMessage(key);
    return true;
}

bool CPropDialog::RefusedForCharacters(const QString &name, const QString &kept)
{
    // A name equal to the non-empty name the record already holds passes unchecked, so an existing
    // record can be saved with its old name whatever it contains.
    if (!kept.isEmpty() && name == kept)
        return false;
    const char32_t bad = ForbiddenNameChar(name);
    // A zero from ForbiddenNameChar means no forbidden character was found.
    if (!bad)
        return false;
    ShowBox(ForbiddenNameCharText(bad), windowTitle());
    return true;
}

void CPropDialog::SelectType(int type)
{
    const int i = typeList()->findData(type);
    // When no item carries `type`, the current selection stays as it is.
    if (i >= 0)
        typeList()->setCurrentIndex(i);
}

QString CPropDialog::NameText(int id) const
{
    // Blanks at the ends are no part of a name: "Room 1 " is "Room 1", and blanks alone are empty.
    const QLineEdit *e = lineEdit(id);
    // The text is trimmed before clipping to kSiteNameMax. A missing edit yields an empty name,
    // which the accept() methods refuse as an empty field.
    return e ? ClipSiteText(TrimmedName(e->text()), kSiteNameMax) : QString();
}

// ---- tab ----

CDlgPropModel::CDlgPropModel(int *type, QString *name, QWidget *parent)
    : CPropDialog(0, parent)
    , m_type(type)
    , m_name(name)
{
    Init();
}

CDlgPropModel::CDlgPropModel(ModelRecord *record, QWidget *parent)
    : CPropDialog(0, parent)
    , m_record(record)
{
    Init();
}

void CDlgPropModel::Init()
{
    // The title shows the mode: edit mode when a record was given, creation mode otherwise.
    setWindowTitle(m_record ? FormatLangStringOr(QStringLiteral("IDD_PROPERTIES_EDITTAB"), QStringLiteral("Edit Tab"))
                            : FormatLangStringOr(QStringLiteral("IDD_PROPERTIES_NEWTAB"), QStringLiteral("New Tab")));
    StartIn(1005);
    typeList()->setCurrentIndex(0);
    // The name is filled in only for a record with an id; creation mode starts blank.
    if (m_record && m_record->id >= 0) {
        SelectType(DEF_MODEL_ORVENX);
        lineEdit(1005)->setText(m_record->name);
    }
}

void CDlgPropModel::accept()
{
    if (!m_record) {
        if (m_type)
            *m_type = typeList()->currentIndex() >= 0 ? typeList()->currentData().toInt() : -1;
        const QString name = NameText(1005);
        if (m_name)
            *m_name = name;
        // The full-list check comes first, so a full list refuses whatever name was typed.
        if (RefusedAsFull(QStringLiteral("IDS_MSG_LEVELFULL_TAB"), TheData().GetModelCount(), QString()))
            return;
        // After the empty-field message, control reaches the return below and the dialog stays
        // open.
        if (name.isEmpty())
            ShowMessage(QStringLiteral("IDS_MSG_EMPTY_FIELD"));
        else if (RefusedForCharacters(name))
            return;
        else if (!TheData().IsModelNameFree(name, -1))
            ShowMessage(QStringLiteral("IDS_MSG_INVALID_MODELNAME"));
        else
            QDialog::accept();
        return;
    }
    if (m_record->id < 0)
        return;
    // The old name is passed as `kept`, so an unchanged name skips the character check.
    const QString held = m_record->name;
    m_record->name = NameText(1005);
    if (m_record->name.isEmpty())
        ShowMessage(QStringLiteral("IDS_MSG_EMPTY_FIELD"));
    else if (RefusedForCharacters(m_record->name, held))
        return;
    else if (TheData().IsModelNameFree(m_record->name, m_record->id))
        QDialog::accept();
    else
        ShowMessage(QStringLiteral("IDS_MSG_INVALID_MODELNAME"));
}

// ---- group ----

namespace {
// The parts above the record being edited are shown for information only.
void DisableRange(const CPropDialog &dlg, int first, int last)
{
    // Numbers in the range that have no control are skipped.
    for (int id = first; id <= last; ++id)
        if (QWidget *w = dlg.control(id))
            w->setEnabled(false);
}
} // namespace

CDlgPropGroup::CDlgPropGroup(ModelRecord *tab, GroupRecord *group, QWidget *parent)
    : CPropDialog(1, parent)
    , m_tab(tab)
    , m_group(group)
{
    // The tab part (1000 to 1099) is shown for information only.
    DisableRange(*this, 1000, 1099);
    setWindowTitle(m_group->id < 0
                       ? FormatLangStringOr(QStringLiteral("IDD_PROPERTIES_NEWGROUP"), QStringLiteral("New Group"))
                       : FormatLangStringOr(QStringLiteral("IDD_PROPERTIES_EDITGROUP"), QStringLiteral("Edit Group")));
    StartIn(1103);
    // The fields are filled only when the tab record has an id; the group name is filled only when
    // the group has one too.
    if (m_tab->id >= 0) {
        SelectType(m_tab->type);
        lineEdit(1005)->setText(m_tab->name);
        if (m_group->id >= 0)
            lineEdit(1103)->setText(m_group->name);
    }
}

void CDlgPropGroup::accept()
{
    // A new group has no held name, so its name always goes through the character check.
    const QString held = m_group->id >= 0 ? m_group->name : QString();
    m_group->name = NameText(1103);
    // Only a new group counts against the tab's group limit; renaming an existing group never
    // does.
    if (m_group->id < 0
        && RefusedAsFull(QStringLiteral("IDS_MSG_LEVELFULL_GROUP"), TheData().GetGroupCount(m_tab->id), m_tab->name))
        return;
    if (m_group->name.isEmpty())
        ShowMessage(QStringLiteral("IDS_MSG_EMPTY_FIELD"));
    else if (RefusedForCharacters(m_group->name, held))
        return;
    else if (TheData().IsGroupNameFree(m_tab->type, m_tab->id, m_group->name, m_group->id))
        QDialog::accept();
    else
        ShowMessage(QStringLiteral("IDS_MSG_INVALID_GROUPNAME"));
}

// ---- site ----

CDlgPropORVENX::CDlgPropORVENX(ModelRecord *tab, GroupRecord *group, SiteRecord *site, QWidget *parent)
    : CPropDialog(2, parent)
    , m_tab(tab)
    , m_group(group)
    , m_site(site)
{
    // The tab and group parts (1000 to 1199) are shown for information only.
    DisableRange(*this, 1000, 1199);
    setWindowTitle(m_site->id < 0
                       ? FormatLangStringOr(QStringLiteral("IDD_PROPERTIES_NEWSITE"), QStringLiteral("New Site"))
                       : FormatLangStringOr(QStringLiteral("IDD_PROPERTIES_EDITSITE"), QStringLiteral("Edit Site")));
    StartIn(1203);
    if (m_tab->id < 0)
        return;
    SelectType(m_tab->type);
    lineEdit(1005)->setText(m_tab->name);
    if (m_group->id < 0)
        return;
    lineEdit(1103)->setText(m_group->name);
    if (m_site->id >= 0) {
        // The opening address is kept so that accept() can tell a changed address from an
        // unchanged one.
        m_heldAddr = m_site->addr;
        lineEdit(1203)->setText(m_site->name);
        lineEdit(1205)->setText(m_site->addr);
        // A stored line break is a carriage return and line feed; the edit shows it as one break.
        descEdit()->setPlainText(UnescapeLineBreaks(m_site->desc).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    }
}

void CDlgPropORVENX::accept()
{
    // The description is converted first but written into the record only after every check
    // passes.
    const QString desc = StoredDesc(descEdit()->toPlainText());
    const QString held = m_site->id >= 0 ? m_site->name : QString();
    m_site->name = NameText(1203);
    // The address is trimmed and then clipped to kSiteAddrMax.
    m_site->addr = ClipSiteText(lineEdit(1205)->text().trimmed(), kSiteAddrMax);
    m_site->link.clear();
    if (m_site->id < 0
        && RefusedAsFull(QStringLiteral("IDS_MSG_LEVELFULL_SITE"), TheData().GetSiteCount(m_tab->id, m_group->id),
                         m_group->name))
        return;
    if (m_site->name.isEmpty()) {
        ShowMessage(QStringLiteral("IDS_MSG_EMPTY_FIELD"));
        return;
    }
    if (RefusedForCharacters(m_site->name, held))
        return;
    if (!TheData().IsSiteNameFree(m_tab->type, m_tab->id, m_group->id, m_site->name, m_site->id)) {
        ShowMessage(QStringLiteral("IDS_MSG_INVALID_SITENAME"));
        return;
    }
    // A new or changed address must be one the link can use; one the list already held is kept.
    if ((m_site->id < 0 || m_site->addr != m_heldAddr) && !SiteAddressRefusal(m_site->addr).isEmpty()) {
        ShowMessage(QStringLiteral("IDS_MSG_INVALID_ADDRESS"));
        return;
    }
    // Cutting the stored form could split an escape pair; a text that does not fit is refused.
    if (desc.size() > kDescCapacity) {
        ShowMessage(QStringLiteral("IDS_MSG_DESC_TOOLONG"));
        return;
    }
    m_site->desc = desc;
    QDialog::accept();
}

// ---- as the views call them ----

bool RunModelProperties(QWidget *parent, bool create, int own, int &type, QString &name)
{
    // In creation mode the dialog writes straight into the caller's `type` and `name`.
    if (create) {
        CDlgPropModel dlg(&type, &name, parent);
        return dlg.exec() == QDialog::Accepted;
    }
    // In edit mode a temporary record carries `own`, `type` and `name`. Only the name is copied
    // back, and only on confirmation.
    ModelRecord rec;
    rec.id = own;
    rec.type = type;
    rec.name = name;
    CDlgPropModel dlg(&rec, parent);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    name = rec.name;
    return true;
}

bool RunGroupProperties(QWidget *parent, ModelRecord &tab, GroupRecord &group)
{
    // The group dialog writes into the caller's records directly; the return value tells whether
    // the operator confirmed.
    CDlgPropGroup dlg(&tab, &group, parent);
    return dlg.exec() == QDialog::Accepted;
}

bool RunSiteProperties(QWidget *parent, ModelRecord &tab, GroupRecord &group, SiteRecord &site)
{
    // The site dialog also edits the caller's records in place; its description and address are
    // written only as accept() allows.
    CDlgPropORVENX dlg(&tab, &group, &site, parent);
    return dlg.exec() == QDialog::Accepted;
}
