/*
 * Combines a text field and an exclusive group of state buttons into one SiteFilter. Each button's
 * id is the index of its key in kStateKeys, which is also its SiteStateFilter value. Text edits
 * and button toggles both go through changed, which emits filterChanged only when the combined
 * filter differs from the last one emitted. Clicks also emit stateChosen. Escape in the field or
 * on any button clears both fields at once.
 */
#include "views/FilterBar.h"

#include "settings/Language.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

namespace {
// In the order of SiteStateFilter.
const char *const kStateKeys[] = {"IDS_FILTER_ALL", "IDS_FILTER_FAULTS", "IDS_FILTER_UNREACHABLE", "IDS_FILTER_ON",
                                  "IDS_FILTER_OFF", "IDS_FILTER_DEGRADED"};
} // namespace

CFilterBar::CFilterBar(QWidget *parent)
    : QWidget(parent)
    , m_text(new QLineEdit(this))
    , m_states(new QButtonGroup(this))
{
    setObjectName(QStringLiteral("filterBar"));
    m_text->setObjectName(QStringLiteral("filterText"));
    m_text->setClearButtonEnabled(true);
    m_text->installEventFilter(this);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(m_text, 1);
    m_states->setExclusive(true);
    for (int i = 0; i < int(std::size(kStateKeys)); ++i) {
        auto *b = new QToolButton(this);
        b->setObjectName(QLatin1String(kStateKeys[i]));
        b->setCheckable(true);
        b->setAutoRaise(true);
        // The first button, All, starts checked.
        b->setChecked(i == 0);
        b->installEventFilter(this);
        m_states->addButton(b, i);
        layout->addWidget(b);
    }
    retranslate();
    connect(m_text, &QLineEdit::textChanged, this, &CFilterBar::changed);
    // idToggled fires for the button that loses the check as well; only the newly checked one
    // counts.
    connect(m_states, &QButtonGroup::idToggled, this, [this](int, bool on) {
        if (on)
            changed();
    });
    // idClicked comes from the operator only, not from setState.
    connect(m_states, &QButtonGroup::idClicked, this, [this](int id) { emit stateChosen(SiteStateFilter(id)); });
}

void CFilterBar::retranslate()
{
    m_text->setPlaceholderText(GetLangString(QStringLiteral("IDS_FILTER_PLACEHOLDER")));
    for (int i = 0; i < int(std::size(kStateKeys)); ++i)
        m_states->button(i)->setText(GetLangString(QLatin1String(kStateKeys[i])));
}

SiteFilter CFilterBar::filter() const
{
    SiteFilter f;
    f.text = m_text->text();
    // checkedId is -1 when no button is checked, which falls back to All.
    f.state = static_cast<SiteStateFilter>(qMax(0, m_states->checkedId()));
    return f;
}

void CFilterBar::setState(SiteStateFilter state)
{
    // Checking the button emits idToggled, which runs changed.
    m_states->button(int(state))->setChecked(true);
}

void CFilterBar::setText(const QString &text)
{
    m_text->setText(text);
}

void CFilterBar::clear()
{
    // One change for both fields. The field's own signals stay on: its clear button follows them.
    m_clearing = true;
    m_text->clear();
    setState(SiteStateFilter::All);
    m_clearing = false;
    // While m_clearing was set, changed ignored the field's signal and the button's signal; this
    // single call emits the result once.
    changed();
}

void CFilterBar::activate()
{
    show();
    m_text->setFocus(Qt::ShortcutFocusReason);
    m_text->selectAll();
}

bool CFilterBar::eventFilter(QObject *watched, QEvent *event)
{
    // Escape is consumed so it goes no further once the bar is cleared.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        clear();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void CFilterBar::changed()
{
    if (m_clearing)
        return;
    const SiteFilter f = filter();
    // Equal filters emit nothing, so a state re-chosen or text retyped to the same value costs no
    // refilter.
    if (f == m_last)
        return;
    m_last = f;
    emit filterChanged(f);
}
