#pragma once
// The bar above the tab view that finds and filters sites: a text field and the state buttons
// (all, faults, unreachable, powered on, powered off). Escape clears it.

#include "views/SiteFilter.h"

#include <QWidget>

class QButtonGroup;
class QLineEdit;

class CFilterBar : public QWidget
{
    Q_OBJECT
public:
    explicit CFilterBar(QWidget *parent = nullptr);

    SiteFilter filter() const;
    QLineEdit *textField() const { return m_text; }
    void setState(SiteStateFilter state);
    void setText(const QString &text);
    // Back to all sites and no text.
    void clear();
    // Ctrl+F: shows the bar and puts the cursor in the text field.
    void activate();
    // Texts of the current language.
    void retranslate();

signals:
    void filterChanged(const SiteFilter &filter);
    // The operator chose a state button (a click or its key), after the filter changed.
    void stateChosen(SiteStateFilter state);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void changed();

    QLineEdit *m_text;
    QButtonGroup *m_states;
    SiteFilter m_last;
    bool m_clearing = false;
};
