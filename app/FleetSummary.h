#pragma once
// The status bar's fleet summary: "1,204 sites · 1,190 connected · 9 faults · 5 unreachable · 2
// degraded". It counts at most twice a second; clicking "faults", "unreachable" or "degraded" sets
// that filter.

#include "views/SiteFilter.h"

#include <QLabel>
#include <QTimer>

#include <functional>

class CFleetSummary : public QLabel
{
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 500;

    explicit CFleetSummary(QWidget *parent = nullptr);

    // The grids to count; by default those of the tab view.
    std::function<QList<CViewListORVENX *>()> grids;
    // Counts now and shows the result (the timer calls it).
    void refresh();
    const FleetCounts &counts() const { return m_counts; }
    static QString Text(const FleetCounts &counts, bool links);
    // "9 faults", "1 fault": the count of language key `key` (with its _ONE form for one).
    static QString CountText(const char *key, int n);

signals:
    void stateFilterRequested(SiteStateFilter state);

protected:
    void changeEvent(QEvent *event) override;

private:
    QTimer m_timer;
    FleetCounts m_counts;
    bool m_shown = false;
};
