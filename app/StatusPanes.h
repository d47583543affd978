#pragma once
// The status bar of the main window: the version pane, the list pane and the passing text.

#include <QLabel>
#include <QStatusBar>
#include <QTimer>

// A one-line label that cuts its text with "…" where the room ends, instead of mid-letter; text()
// stays the whole text.
class CElidedLabel : public QLabel
{
    Q_OBJECT
public:
    using QLabel::QLabel;
    // The text as it shows at the label's present width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A status bar pane of a set width. The width is what the pane asks for; it still gives way when
// the window is narrower, so a wide pane never forces the window wider. A pane narrower than its
// text cuts it with "…".
class CStatusPane : public CElidedLabel
{
    Q_OBJECT
public:
    CStatusPane(int id, int width, QWidget *parent = nullptr);

    int paneId() const { return m_id; }
    int paneWidth() const { return m_width; }
    void setPaneWidth(int width);
    // The version pane keeps its width; the list pane may shrink.
    void setFixedPane(bool fixed);
    // The most a pane that may shrink asks for, whatever its width and text.
    void setRoomCap(int cap);
    int roomCap() const { return m_cap; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    int m_id;
    int m_width;
    int m_cap = QWIDGETSIZE_MAX;
    bool m_fixed = false;
};

class CMainStatusBar : public QStatusBar
{
    Q_OBJECT
public:
    static constexpr int kVersionWidth = 140;
    static constexpr int kListOpenWidth = 4000;
    static constexpr int kListClosedWidth = 500;

    explicit CMainStatusBar(QWidget *parent = nullptr);

    CStatusPane *versionPane() const { return m_version; }
    CStatusPane *listPane() const { return m_list; }

    // Pane 0: the version text.
    void showVersion(const QString &text);
    // Pane 1: a list is open, shown as `text` with `tip` as its tooltip.
    void showListOpen(const QString &text, const QString &tip);
    // Pane 1: no list is open.
    void showListClosed(const QString &text);
    // Edits of the open list that are not saved where it lives, and why; empty hides it.
    void showSaveState(const QString &text);
    QLabel *saveStatePane() const { return m_saveState; }

    // A passing text (a command's tally, a saved edit) beside the list pane, gone after `timeoutMs`
    // (0 keeps it). It has its own place in the layout: QStatusBar::showMessage would paint over
    // the panes, so a message sent that way is moved here. Cut with "…" when the room is short; the
    // tooltip has it whole.
    void showNote(const QString &text, int timeoutMs = 30000);
    void clearNote();
    CElidedLabel *notePane() const { return m_note; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The passing text has the room it needs before the list pane, which then shows less of its
    // name (the tooltip has it whole).
    void fitListPane();

    CStatusPane *m_version;
    CStatusPane *m_list;
    CElidedLabel *m_note;
    QLabel *m_saveState;
    QTimer m_noteTimer;
};
