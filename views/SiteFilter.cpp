/*
 * Decides which rows of a grid stay visible under a filter of free text and site state, and counts
 * site states across grids. FilterFieldsOf copies a row's texts and state into SiteFilterFields,
 * which SiteMatches tests with the state check first and then the text check. ApplySiteFilter
 * walks tab, group and site rows, hides sites that fail, and hides each group or tab left with
 * nothing shown. It clears the selection when a hidden row is the selected one or one of its
 * ancestors. CountFleet tallies the state of every site row over several grids.
 */
#include "views/SiteFilter.h"

#include "link/StatusEvents.h"
#include "views/SiteGridModel.h"
#include "views/ViewListORVENX.h"

#include <QItemSelectionModel>

QString SiteFilter::needle() const
{
    // The needle is trimmed and composed to Form C, so stray spaces and decomposed accents do not
    // stop it matching.
    return text.trimmed().normalized(QString::NormalizationForm_C);
}

bool SiteTextMatches(const QString &needle, const SiteFilterFields &s)
{
    // An empty needle matches every site, so a state-only filter is not narrowed by text.
    if (needle.isEmpty())
        return true;
    for (const QString *field : {&s.name, &s.group, &s.addr, &s.desc})
        if (field->contains(needle, Qt::CaseInsensitive))
            return true;
    return false;
}

bool SiteStateMatches(SiteStateFilter state, const SiteFilterFields &s)
{
    switch (state) {
    case SiteStateFilter::All:
        return true;
    case SiteStateFilter::Faults:
        return s.errorState == kErrorStateFault;
    case SiteStateFilter::Unreachable:
        return s.errorState == kErrorStateDisconnected;
    case SiteStateFilter::PoweredOn:
        // A disconnected site counts as neither on nor off, whatever its system image shows.
        return s.errorState != kErrorStateDisconnected && s.systemImage == StatusImageIndex::On;
    case SiteStateFilter::PoweredOff:
        return s.errorState != kErrorStateDisconnected && s.systemImage == StatusImageIndex::Off;
    case SiteStateFilter::Degraded:
        return s.degraded && s.errorState != kErrorStateDisconnected;
    }
    // Reached only for a state value outside the listed cases.
    return false;
}

bool SiteMatches(const SiteFilter &filter, const QString &needle, const SiteFilterFields &site)
{
    return SiteStateMatches(filter.state, site) && SiteTextMatches(needle, site);
}

SiteFilterFields FilterFieldsOf(const CGridRow *row)
{
    SiteFilterFields f;
    f.name = row->text(GridCol::Name);
    f.group = row->text(GridCol::Group);
    f.addr = row->text(GridCol::Addr);
    f.desc = row->text(GridCol::Desc);
    const QVariant state = row->value(GridCol::ErrorState);
    f.errorState = state.isValid() ? state.toInt() : -2;
    f.systemImage = row->image(GridCol::System);
    f.degraded = row->degraded();
    return f;
}

namespace {
bool isSite(const CGridRow *row)
{
    return (row->key() & 0xFF) != 0xFF; // the placeholder closing a group has no site byte
}
} // namespace

int ApplySiteFilter(CViewListORVENX *grid, const SiteFilter &filter)
{
    CSiteGridModel *model = grid->gridModel();
    const bool active = filter.isActive();
    const QString needle = filter.needle();
    const CGridRow *selected = grid->SelectedRow();
    bool selectedHidden = false;
    int matches = 0;
    int sites = 0;
    // Notes when the row being hidden is the selection, its group or its tab, and touches the view
    // only when the row's hidden state actually changes.
    auto show = [&](CGridRow *row, bool visible) {
        const QModelIndex i = model->indexOf(row);
        if (!visible && selected && (row == selected || row == selected->parent()
                                     || (selected->parent() && row == selected->parent()->parent())))
            selectedHidden = true;
        if (grid->isRowHidden(i.row(), i.parent()) != !visible)
            grid->setRowHidden(i.row(), i.parent(), !visible);
    };
    for (CGridRow *tab : model->topRows()) {
        bool tabShown = false;
        for (CGridRow *group : tab->children()) {
            bool groupShown = false;
            // Placeholders wait until the group's visibility is known and then follow it.
            std::vector<CGridRow *> placeholders;
            for (CGridRow *row : group->children()) {
                if (!isSite(row)) {
                    placeholders.push_back(row);
                    continue;
                }
                // With no active filter every site is visible, so matches ends equal to sites.
                const bool visible = !active || SiteMatches(filter, needle, FilterFieldsOf(row));
                matches += visible ? 1 : 0;
                ++sites;
                groupShown = groupShown || visible;
                show(row, visible);
            }
            // A group with no sites can still be found by its name.
            if (active && !groupShown && placeholders.size() == group->children().size()
                && filter.state == SiteStateFilter::All && group->label().contains(needle, Qt::CaseInsensitive))
                groupShown = true;
            for (CGridRow *p : placeholders)
                show(p, !active || groupShown);
            show(group, !active || groupShown);
            tabShown = tabShown || groupShown;
        }
        show(tab, !active || tabShown);
    }
    // The selection never stays on a row the filter has just hidden.
    if (selectedHidden)
        grid->selectionModel()->clearSelection();
    // For example, 3 matches out of 5 sites sets this to true; it is false when all sites show.
    grid->setFilterHidesSites(matches < sites);
    return matches;
}

FleetCounts CountFleet(const QList<CViewListORVENX *> &grids)
{
    FleetCounts c;
    for (const CViewListORVENX *grid : grids)
        for (const CGridRow *row : grid->gridModel()->dataRows()) {
            if (!isSite(row))
                continue;
            ++c.sites;
            const int state = row->value(GridCol::ErrorState).toInt();
            // A faulted site also counts as connected, so faults never exceeds connected.
            c.connected += state == kErrorStateConnected || state == kErrorStateFault ? 1 : 0;
            c.faults += state == kErrorStateFault ? 1 : 0;
            c.unreachable += state == kErrorStateDisconnected ? 1 : 0;
            // Unreachable sites are left out of the degraded count, as in the Degraded filter.
            c.degraded += row->degraded() && state != kErrorStateDisconnected ? 1 : 0;
        }
    return c;
}
