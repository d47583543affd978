/*
 * Turns the error pane's acknowledge requests into stored acknowledgements and keeps the pane's
 * entries in step. acknowledgeRequested finds the row through findRow, asks for a note through
 * askNote, then acknowledge stores it, logs it and adds a history entry. rowUpdated reports each
 * site row's state and faults to the store, and showEntry then sets the pane's acknowledgement
 * text. The store keys sites by tab, group and name, not by grid key.
 */
#include "app/AckController.h"

#include "app/MainFrm.h"
#include "records/Log.h"
#include "records/PaneError.h"
#include "records/PaneLog.h"
#include "settings/AppSettings.h"
#include "settings/Language.h"
#include "views/MainView.h"
#include "views/SiteGridModel.h"

#include <QInputDialog>

namespace {

QSet<QString> faultsOf(const CGridRow *row)
{
    return FaultKindsOf(row->text(GridCol::Error), GetLangString(QStringLiteral("IDS_VIEWLIST_ORVENX_NO_ERROR")));
}

} // namespace

CAckController::CAckController(CPaneError *pane, const QString &storePath, QObject *parent)
    : QObject(parent)
    , m_pane(pane)
{
    // An unreadable store only warns; construction goes on and the controller still runs.
    if (!m_store.load(storePath))
        qWarning("acknowledgements in %s could not be read", qUtf8Printable(storePath));
    findRow = [](SiteKey key) -> CGridRow * {
        CMainView *view = CMainView::Instance();
        if (!view)
            return nullptr;
        // A grid is searched only when its controlId equals the key shifted right by 24 bits.
        for (CViewListORVENX *g : view->grids())
            if (g->controlId() == int(key >> 24))
                if (CGridRow *row = g->FindRow(key))
                    return row;
        return nullptr;
    };
    askNote = [this](const QString &site, const QString &faults, QString &note) {
        const QString text = GetLangString(QStringLiteral("IDS_ACK_PROMPT"));
        const QString what = FormatLangStringOr(QStringLiteral("IDS_ACK_SITE"), QStringLiteral("%s: %s"), {site, faults});
        bool ok = false;
        // m_pane is a QPointer, so the dialog gets a null parent once the pane is destroyed.
        note = QInputDialog::getText(m_pane ? m_pane->window() : nullptr, TipOf(text), what + u'\n' + PromptOf(text),
                                     QLineEdit::Normal, QString(), &ok);
        return ok;
    };
    // With no pane nothing triggers acknowledgeRequested; acknowledge and rowUpdated still work.
    if (pane)
        connect(pane, &CPaneError::acknowledgeRequested, this, &CAckController::acknowledgeRequested);
}

QString CAckController::siteIdOf(const CGridRow *row)
{
    return CFaultAcks::SiteId(row->text(GridCol::Tab), row->text(GridCol::Group), row->text(GridCol::Name));
}

void CAckController::showEntry(const CGridRow *row)
{
    if (!m_pane)
        return;
    const FaultAck *ack = m_store.find(siteIdOf(row));
    // A site without a stored acknowledgement is given an empty text.
    m_pane->setAcknowledged(row->key(), ack ? FormatLangString(QStringLiteral("IDS_ACK_TOOLTIP"),
                                                               {ack->time.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")),
                                                                ack->note})
                                            : QString());
}

void CAckController::rowUpdated(const CGridRow *row)
{
    if (!row || row->isGrouping())
        return;
    const int state = row->value(GridCol::ErrorState).toInt();
    // An empty Error cell is reported to the store as not yet evaluated.
    const bool evaluated = !row->text(GridCol::Error).isEmpty();
    m_store.observe(siteIdOf(row), state, faultsOf(row), evaluated);
    showEntry(row);
}

bool CAckController::acknowledge(SiteKey key, const QString &note)
{
    CGridRow *row = findRow ? findRow(key) : nullptr;
    if (!row || row->isGrouping())
        return false;
    const int state = row->value(GridCol::ErrorState).toInt();
    // Only states 0 and 1 may be acknowledged; any other returns false and leaves the store
    // untouched.
    if (state != 0 && state != 1)
        return false;
    FaultAck ack;
    ack.time = now();
    ack.note = note.trimmed();
    ack.errorState = state;
    ack.faults = faultsOf(row);
    m_store.acknowledge(siteIdOf(row), ack);

    const QString desc = ack.note.isEmpty() ? GetLangString(QStringLiteral("IDS_ACK_LOG_NONOTE"))
                                            : FormatLangString(QStringLiteral("IDS_ACK_LOG"), {ack.note});
    // The log row depends on the appInfo setting, while the history entry below is written
    // whenever the row has a connection.
    if (Settings().log.appInfo)
        WriteLog(row->text(GridCol::Tab), row->text(GridCol::Group), row->text(GridCol::Name),
                 row->text(GridCol::Addr), GetLangString(QStringLiteral("IDS_LOG_SORT_APPINFO")), desc);
    if (ISiteConnection *c = row->connection()) {
        c->AddHistory(HistoryTimeText(ack.time), desc);
        if (CSockORVENX *link = c->Protocol())
            RefreshLogPaneHistory(*link);
    }
    // Called after storing, so the pane shows the new acknowledgement at once.
    showEntry(row);
    return true;
}

void CAckController::acknowledgeRequested(SiteKey key)
{
    const CGridRow *row = findRow ? findRow(key) : nullptr;
    if (!row)
        return;
    // Names the site as "Tab > Group > Name", for example "Main hall > Floor 3 > Stage".
    const QString site = QStringList{row->text(GridCol::Tab), row->text(GridCol::Group), row->text(GridCol::Name)}.join(
        QStringLiteral(" > "));
    QString note;
    // A cancelled dialog, or no askNote hook, acknowledges nothing.
    if (askNote && askNote(site, row->text(GridCol::Error), note))
        acknowledge(key, note);
}
