/*
 * Builds the log pane: two tabs along the bottom, one a two-column list of the shown site's
 * history and one a read-only browser with its notes. The constructor makes the pane the one
 * `g_pane` points at, and the free functions forward to it and do nothing while there is none.
 * `showSite` sets the site before the caption, notes and history, because `refreshHistory` ignores
 * any site other than the one last shown. `AppendRichText` is shared with other views: it appends
 * at the end, turns web addresses into links and scrolls by the lines it added.
 */
#include "records/PaneLog.h"

#include "link/SockORVENX.h"
#include "settings/AppFont.h"
#include "settings/Language.h"
#include "sites/SiteData.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDockWidget>
#include <QHeaderView>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
CPaneLog *g_pane = nullptr;
constexpr int kTimeColumnWidth = 120;

// Wide enough for the longest time text of the language in the list's font, year in full.
int TimeColumnWidth(const QTreeWidget *list)
{
    // One fixed time in the language's format gives the sample whose width is measured, so the
    // column follows both the language and the font.
    const QString sample = HistoryTimeText(QDateTime(QDate(2088, 12, 28), QTime(20, 58, 58)));
    // The column is never narrower than `kTimeColumnWidth`, whatever the font measures.
    return qMax(kTimeColumnWidth, list->fontMetrics().horizontalAdvance(sample) + 16);
}
} // namespace

CPaneLog::CPaneLog(QWidget *parent)
    : QWidget(parent)
    , m_tabs(new QTabWidget(this))
    , m_list(new QTreeWidget)
    , m_text(new QTextBrowser)
{
    // A later pane takes over from an earlier one; the destructor clears the pointer only while it
    // still names this pane.
    g_pane = this;
    setObjectName(QStringLiteral("CPaneLog"));
    m_tabs->setTabPosition(QTabWidget::South);
    m_tabs->setDocumentMode(true);

    m_list->setObjectName(QStringLiteral("historyList"));
    m_list->setColumnCount(2);
    m_list->setHeaderHidden(true);
    m_list->setRootIsDecorated(false);
    m_list->setAllColumnsShowFocus(true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    // A thin line under each row separates the events.
    m_list->setStyleSheet(QStringLiteral("QTreeView::item { border-bottom: 1px solid palette(midlight); }"));

    m_text->setObjectName(QStringLiteral("freeText"));
    m_text->setReadOnly(true);
    // The browser never follows a link by itself: every click goes to the handler below, which
    // hands only schemes that `IsOpenableLink` accepts to the desktop and drops the rest.
    m_text->setOpenLinks(false);
    connect(m_text, &QTextBrowser::anchorClicked, this, [this](const QUrl &url) {
        if (IsOpenableLink(url))
            QDesktopServices::openUrl(url);
        // Focus goes back to the text after a click, opened or not.
        m_text->setFocus();
    });

    // With no application font set (a pane built alone), both views keep their default font.
    if (const std::optional<QFont> font = ApplicationFont()) {
        m_list->setFont(*font);
        m_text->setFont(*font);
    }
    // Measured only after the font is set, since the width depends on the list's font.
    m_list->setColumnWidth(0, TimeColumnWidth(m_list));
    m_tabs->addTab(m_list, GetLangString(QStringLiteral("IDS_PANELOG_TAB1")));
    m_tabs->addTab(m_text, GetLangString(QStringLiteral("IDS_PANELOG_TAB2")));
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(m_tabs);
}

CPaneLog::~CPaneLog()
{
    if (g_pane == this)
        g_pane = nullptr;
}

CPaneLog *CPaneLog::instance()
{
    return g_pane;
}

bool CPaneLog::IsOpenableLink(const QUrl &url)
{
    static const QStringList schemes = {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("ftp"),
                                        QStringLiteral("mailto")};
    return url.isValid() && schemes.contains(url.scheme().toLower());
}

void CPaneLog::setCaption(const QString &caption)
{
    m_caption = caption;
    // In a dock the title follows the caption; the signal is emitted either way.
    if (auto *dock = qobject_cast<QDockWidget *>(parentWidget()))
        dock->setWindowTitle(caption);
    emit captionChanged(caption);
}

void CPaneLog::clearSite()
{
    setCaption(QString());
    // With no site shown, later `refreshHistory` calls for any site return at once.
    m_site = nullptr;
    m_text->clear();
    m_list->clear();
}

void CPaneLog::showSite(const QString &caption, const QString &freeText, CSockORVENX *site)
{
    // Set first: `refreshHistory` below compares against it.
    m_site = site;
    setCaption(caption);
    m_text->clear();
    // No size of its own: the notes follow the pane's font, the application font.
    AppendRichText(m_text, QString(), UnescapeLineBreaks(freeText), Qt::black, true, 0);
    if (site)
        refreshHistory(*site);
    else
        m_list->clear();
}

void CPaneLog::refreshHistory(CSockORVENX &site)
{
    // Compared by address, so callers may refresh every site and only the shown one redraws.
    if (&site != m_site)
        return;
    m_list->clear();
    const QStringList &h = site.History();
    QList<QTreeWidgetItem *> items;
    // History alternates time and event text. Only whole pairs are shown: with 5 strings, rows
    // come from (0,1) and (2,3) and the last string is left out.
    for (qsizetype i = 0; i + 1 < h.size(); i += 2) {
        auto *item = new QTreeWidgetItem({h[i], h[i + 1]});
        item->setForeground(1, QColor(Qt::black)); // event texts in black, times in the list's colour
        items << item;
    }
    // All rows are added in one call rather than one by one.
    m_list->addTopLevelItems(items);
}

void CPaneLog::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The event column takes the width left after the time column and 30 more, never below 0.
    m_list->setColumnWidth(1, qMax(0, width() - m_list->columnWidth(0) - 30));
}

void ClearLogPane()
{
    if (g_pane)
        g_pane->clearSite();
}

void ShowSiteInLogPane(const QString &caption, const QString &freeText, CSockORVENX *site)
{
    if (g_pane)
        g_pane->showSite(caption, freeText, site);
}

void RefreshLogPaneHistory(CSockORVENX &site)
{
    if (g_pane)
        g_pane->refreshHistory(site);
}

void AppendRichText(QTextBrowser *view, const QString &face, const QString &text, const QColor &color, bool bold,
                    int points)
{
    if (!view)
        return;
    // Counted before anything is inserted, so the scroll below covers only the new lines.
    const int linesBefore = view->document()->lineCount();
    QTextCharFormat format;
    format.setForeground(color);
    format.setFontWeight(bold ? QFont::Bold : QFont::Normal);
    if (!face.isEmpty())
        format.setFontFamilies({face.left(31)});
    if (points > 0)
        format.setFontPointSize(points);

    QTextCursor cursor(view->document());
    cursor.movePosition(QTextCursor::End);
    // Web addresses become links, as an automatic link detection would make them.
    static const QRegularExpression url(QStringLiteral(R"(\b((?:https?|ftp)://[^\s<>"]+|www\.[^\s<>"]+|mailto:[^\s<>"]+))"),
                                        QRegularExpression::CaseInsensitiveOption);
    qsizetype pos = 0;
    auto it = url.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // The text between the previous link and this match keeps the plain format.
        cursor.insertText(text.mid(pos, m.capturedStart() - pos), format);
        QString target = m.captured(1);
        while (!target.isEmpty() && QStringLiteral(".,;:!?)]'").contains(target.back()))
            target.chop(1); // trailing punctuation belongs to the sentence
        QTextCharFormat link = format;
        link.setAnchor(true);
        link.setAnchorHref(target.startsWith(QLatin1String("www."), Qt::CaseInsensitive) ? QStringLiteral("http://") + target
                                                                                           : target);
        link.setForeground(QColor(0, 0, 200));
        link.setFontUnderline(true);
        cursor.insertText(target, link);
        // Continues just after the shortened link, so the stripped ")." is written as plain text
        // by the next insert.
        pos = m.capturedStart() + target.size();
    }
    cursor.insertText(text.mid(pos), format);
    // The view scrolls down by the lines the document grew by, times the font's line spacing;
    // nothing moves when no line was added.
    const int added = view->document()->lineCount() - linesBefore;
    if (added > 0)
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->value() +
                                            added * view->fontMetrics().lineSpacing());
}
