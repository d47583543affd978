#include "app/StatusPanes.h"

#include "app/CommandIds.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>

#include <algorithm>

CStatusPane::CStatusPane(int id, int width, QWidget *parent)
    : CElidedLabel(parent)
    , m_id(id)
    , m_width(width)
{
    setObjectName(QStringLiteral("indicator%1").arg(id));
    setText(QStringLiteral(" "));
    setTextFormat(Qt::PlainText);
    setFrameShape(QFrame::NoFrame);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
}

void CStatusPane::setPaneWidth(int width)
{
    if (width == m_width)
        return;
    m_width = width;
    updateGeometry();
}

void CStatusPane::setFixedPane(bool fixed)
{
    m_fixed = fixed;
    setSizePolicy(fixed ? QSizePolicy::Fixed : QSizePolicy::Maximum, QSizePolicy::Preferred);
    updateGeometry();
}

void CStatusPane::setRoomCap(int cap)
{
    if (cap == m_cap)
        return;
    m_cap = cap;
    updateGeometry();
}

QSize CStatusPane::sizeHint() const
{
    // A pane that may shrink asks for no more than its text, leaving the rest to the passing text.
    const QSize text = QLabel::sizeHint();
    return {m_fixed ? m_width : std::min({m_width, text.width(), m_cap}), text.height()};
}

QSize CStatusPane::minimumSizeHint() const
{
    return {m_fixed ? m_width : 0, QLabel::minimumSizeHint().height()};
}

QString CElidedLabel::shownText() const
{
    const int room = contentsRect().width() - 2 * margin();
    return fontMetrics().elidedText(text(), Qt::ElideRight, std::max(room, 0));
}

void CElidedLabel::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    drawFrame(&painter);
    const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    style()->drawItemText(&painter, room, int(QStyle::visualAlignment(layoutDirection(), alignment())), palette(),
                          isEnabled(), shownText(), foregroundRole());
}

CMainStatusBar::CMainStatusBar(QWidget *parent)
    : QStatusBar(parent)
    , m_version(new CStatusPane(Cmd::IndicatorVer, kVersionWidth, this))
    , m_list(new CStatusPane(Cmd::IndicatorPath, kListClosedWidth, this))
    , m_note(new CElidedLabel(this))
    , m_saveState(new QLabel(this))
{
    setObjectName(QStringLiteral("statusBar"));
    m_version->setFixedPane(true);
    addWidget(m_version);
    addWidget(m_list);
    m_note->setObjectName(QStringLiteral("passingText"));
    m_note->setTextFormat(Qt::PlainText);
    // Takes the room left and never widens the window; the tooltip has the whole text.
    m_note->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_note->setMinimumWidth(0);
    addWidget(m_note, 1);
    m_note->installEventFilter(this);
    m_noteTimer.setSingleShot(true);
    connect(&m_noteTimer, &QTimer::timeout, this, &CMainStatusBar::clearNote);
    // The text is taken by value: the signal passes the bar's own message, which clearMessage empties.
    connect(this, &QStatusBar::messageChanged, this, [this](QString text) {
        if (text.isEmpty())
            return;
        clearMessage();
        showNote(text);
    });
    // Permanent: a passing message never hides that edits are not saved.
    m_saveState->setObjectName(QStringLiteral("saveState"));
    m_saveState->setTextFormat(Qt::PlainText);
    m_saveState->setStyleSheet(QStringLiteral("QLabel { color: #b01010; font-weight: bold; }"));
    m_saveState->hide();
    addPermanentWidget(m_saveState);
}

bool CMainStatusBar::eventFilter(QObject *watched, QEvent *event)
{
    // Whatever moved the passing text (the window, a pane beside it) changed its room.
    if (watched == m_note && event->type() == QEvent::Resize)
        fitListPane();
    return QStatusBar::eventFilter(watched, event);
}

void CMainStatusBar::fitListPane()
{
    const QRect list = m_list->geometry();
    const QRect note = m_note->geometry();
    if (m_list->isHidden() || m_note->isHidden() || note.left() <= list.right())
        return; // not laid out yet
    // The room the two share; whatever the list pane leaves goes to the passing text.
    const int shared = list.width() + note.width();
    int cap = QWIDGETSIZE_MAX;
    if (!m_note->text().isEmpty()) {
        const int frame = m_note->width() - m_note->contentsRect().width() + 2 * m_note->margin();
        const int need = m_note->fontMetrics().horizontalAdvance(m_note->text()) + frame + 1;
        // The list keeps the first letters of its text even beside a text too long for the bar;
        // the tooltip has it whole, and it shows whole again once the passing text has gone.
        const int least = std::min(shared / 4, m_list->fontMetrics().averageCharWidth() * 6);
        cap = std::max(least, shared - need);
    }
    m_list->setRoomCap(cap);
}

void CMainStatusBar::showNote(const QString &text, int timeoutMs)
{
    m_note->setText(text);
    m_note->setToolTip(text);
    fitListPane();
    if (timeoutMs > 0 && !text.isEmpty())
        m_noteTimer.start(timeoutMs);
    else
        m_noteTimer.stop();
}

void CMainStatusBar::clearNote()
{
    m_noteTimer.stop();
    m_note->clear();
    m_note->setToolTip(QString());
    fitListPane();
}

void CMainStatusBar::showSaveState(const QString &text)
{
    m_saveState->setText(text);
    m_saveState->setToolTip(text);
    m_saveState->setVisible(!text.isEmpty());
}

void CMainStatusBar::showVersion(const QString &text)
{
    m_version->setText(text);
}

void CMainStatusBar::showListOpen(const QString &text, const QString &tip)
{
    m_list->setText(text);
    m_list->setToolTip(tip);
    m_list->setPaneWidth(kListOpenWidth);
}

void CMainStatusBar::showListClosed(const QString &text)
{
    m_list->setText(text);
    m_list->setToolTip(QString());
    m_list->setPaneWidth(kListClosedWidth);
    update();
}
