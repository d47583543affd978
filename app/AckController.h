#pragma once
// Acknowledging faults from the error pane: the note dialog, the log row and history entry, the
// greyed entry, and the end of an acknowledgement as the site's state moves on.

#include "records/FaultAcks.h"
#include "sites/SiteData.h"

#include <QObject>
#include <QPointer>

#include <functional>

class CGridRow;
class CPaneError;
class CViewListORVENX;

class CAckController : public QObject
{
    Q_OBJECT
public:
    // `storePath`: the file the acknowledgements are kept in across restarts.
    CAckController(CPaneError *pane, const QString &storePath, QObject *parent = nullptr);

    // Finds the grid row of a key; by default in the tab view's grids.
    std::function<CGridRow *(SiteKey key)> findRow;
    // Asks for the note, naming the site ("Main hall > Floor 3 > Stage") and what is wrong with it;
    // false when the operator cancelled. By default a text input dialog.
    std::function<bool(const QString &site, const QString &faults, QString &note)> askNote;
    // The clock of acknowledgements.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };

    // After a site row's status was evaluated: ends an acknowledgement the site has outgrown and
    // shows the entry accordingly.
    void rowUpdated(const CGridRow *row);
    // A listed site got other names (`from` and `to` as CFaultAcks::SiteId): its acknowledgement follows.
    void siteRenamed(const QString &from, const QString &to) { m_store.rename(from, to); }
    // Acknowledges the site's current fault with `note`. False when the key has no site row or the
    // site shows no fault.
    bool acknowledge(SiteKey key, const QString &note);
    // The "Acknowledge..." menu item: asks for the note, then acknowledges.
    void acknowledgeRequested(SiteKey key);

    const CFaultAcks &store() const { return m_store; }

private:
    static QString siteIdOf(const CGridRow *row);
    void showEntry(const CGridRow *row);

    QPointer<CPaneError> m_pane;
    CFaultAcks m_store;
};
