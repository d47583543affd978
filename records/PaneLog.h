#pragma once
// The log pane: the selected site's recent events and its free text, with clickable web links.

#include <QColor>
#include <QTextBrowser>
#include <QWidget>

class CSockORVENX;
class QTabWidget;
class QTreeWidget;

class CPaneLog : public QWidget
{
    Q_OBJECT
public:
    explicit CPaneLog(QWidget *parent = nullptr);
    ~CPaneLog() override;

    static CPaneLog *instance();

    void clearSite();
    void showSite(const QString &caption, const QString &freeText, CSockORVENX *site);
    void refreshHistory(CSockORVENX &site);

    QString caption() const { return m_caption; }
    const CSockORVENX *shownSite() const { return m_site; }
    QTreeWidget *list() const { return m_list; }
    QTextBrowser *textView() const { return m_text; }
    QTabWidget *tabs() const { return m_tabs; }

    // Schemes a link may have to be opened; anything else (file:, scripts) is never handed on.
    static bool IsOpenableLink(const QUrl &url);

signals:
    void captionChanged(const QString &caption);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void setCaption(const QString &caption);

    QTabWidget *m_tabs;
    QTreeWidget *m_list;
    QTextBrowser *m_text;
    CSockORVENX *m_site = nullptr;
    QString m_caption;
};

void ClearLogPane();
void ShowSiteInLogPane(const QString &caption, const QString &freeText, CSockORVENX *site);
void RefreshLogPaneHistory(CSockORVENX &site);
// Appends text at the end of the view in the given look; web addresses become links.
// `face` may be empty; a size of 0 or less keeps the view's size.
void AppendRichText(QTextBrowser *view, const QString &face, const QString &text, const QColor &color, bool bold,
                    int points);
