#pragma once
// What a site window needs from its grid row. The site grid's row implements it; tests can too.

#include <QString>

class CSockORVENX;

class ISiteRowHook
{
public:
    virtual ~ISiteRowHook() = default;
    // Tab, group and site names shown in the row; false when the row has fewer than six cells.
    virtual bool TraceNames(QString &tab, QString &group, QString &site) const = 0;
    // Refreshes the row from the link (the status evaluation, UpdateSiteRow). GUI thread only.
    virtual void UpdateRow(CSockORVENX &link) = 0;
};
