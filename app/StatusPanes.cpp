#include "app/StatusPanes.h"

#include "app/CommandIds.h"

CStatusPane::CStatusPane(int id, int width, QWidget *parent)
    : QLabel(parent)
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

QSize CStatusPane::sizeHint() const
{
    return {m_width, QLabel::sizeHint().height()};
}

QSize CStatusPane::minimumSizeHint() const
{
    return {m_fixed ? m_width : 0, QLabel::minimumSizeHint().height()};
}

CMainStatusBar::CMainStatusBar(QWidget *parent)
    : QStatusBar(parent)
    , m_version(new CStatusPane(Cmd::IndicatorVer, kVersionWidth, this))
    , m_list(new CStatusPane(Cmd::IndicatorPath, kListClosedWidth, this))
    , m_saveState(new QLabel(this))
{
    setObjectName(QStringLiteral("statusBar"));
    m_version->setFixedPane(true);
    addWidget(m_version);
    addWidget(m_list);
    // Permanent: a passing message never hides that edits are not saved.
    m_saveState->setObjectName(QStringLiteral("saveState"));
    m_saveState->setTextFormat(Qt::PlainText);
    m_saveState->setStyleSheet(QStringLiteral("QLabel { color: #b01010; font-weight: bold; }"));
    m_saveState->hide();
    addPermanentWidget(m_saveState);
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
