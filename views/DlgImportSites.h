#pragma once
// File > Import Sites: the preview of an import. Every row of the file shows as "add", "change",
// "unchanged" or "error" with its notes and the reason (wrapped, never cut), with the counts above;
// Import applies the valid rows as one change, Cancel changes nothing. Sites of the list that the
// file lacks are left alone unless the operator ticks "remove sites not in the file" (its count shows
// either way); that is refused while the file has rows with errors, until the operator leaves those
// rows out.

#include "sites/SiteImport.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;
class QTableView;
class CImportRowModel;

class CDlgImportSites : public QDialog
{
    Q_OBJECT
public:
    CDlgImportSites(const QString &fileName, SiteTable table, QWidget *parent = nullptr);
    ~CDlgImportSites() override;

    // The plan against the list as it is now; its edit is what Import applies.
    const ImportPlan &plan() const { return m_plan; }
    // Plans again (the option changed, or the list did).
    void Replan();

    QTableView *rowView() const { return m_view; }
    QLabel *countsLabel() const { return m_counts; }
    QCheckBox *removeMissingBox() const { return m_removeMissing; }
    QCheckBox *errorsOnlyBox() const { return m_errorsOnly; }
    QPushButton *leaveOutErrorsButton() const { return m_leaveOut; }
    QPushButton *importButton() const { return m_import; }

    // "300 rows: 290 to add, ..." as the label shows it.
    static QString CountsText(const ImportPlan &plan, int leftOut = 0);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void leaveOutErrors();
    // Rows in view grow to show their whole reason.
    void fitRowsInView();

    SiteTable m_table;
    int m_leftOut = 0; // rows with errors the operator left out
    ImportPlan m_plan;
    CImportRowModel *m_model;
    QTableView *m_view;
    QLabel *m_counts;
    QCheckBox *m_removeMissing;
    QCheckBox *m_errorsOnly;
    QPushButton *m_leaveOut;
    QPushButton *m_import;
    class QTimer *m_fitRows;
};
