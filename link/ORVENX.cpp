/*
 * Each window registers with the shared link dispatcher as a target and gets link messages through
 * its mailbox, which OnLinkMessage passes to OnRxData or OnRxTimeout. Those handlers set the
 * protocol object's link markers and ask the row to refresh. The dispatcher's one-second tick
 * drives OnReconnectTimer, which reloads the error switches and health limits and reconnects while
 * the link is down. A one-shot timer asks for status again after a status time-out.
 */
#include "link/ORVENX.h"

#include "link/LinkTrace.h"
#include "settings/AppSettings.h"

namespace {
void ApplyHealthLimits()
{
    const auto &l = Settings().link;
    SetLinkHealthLimits({l.degradedLossPct, l.degradedRtt95Ms});
}
} // namespace

// Example: with proj and mem switched on and amp and pad off, the mask is 0x01 | 0x10 = 0x11.
uint8_t ErrorSwitchesFromSettings()
{
    const auto &e = Settings().error;
    return uint8_t((e.proj ? DEF_ORVENX_ERR_PROJ : 0) | (e.amp ? DEF_ORVENX_ERR_AMP : 0) |
                   (e.pad ? DEF_ORVENX_ERR_PAD : 0) | (e.mem ? DEF_ORVENX_ERR_MEM : 0));
}

// The initializers run in member declaration order: the target comes from Open(this) before the
// mailbox is built on it, and the protocol is created only once the mailbox exists.
CORVENX::CORVENX(ISiteRowHook *row, QObject *parent)
    : QObject(parent),
      m_row(row),
      m_dispatcher(CLinkDispatcher::Instance()),
      m_target(m_dispatcher.Open(this)),
      m_mailbox(m_dispatcher, m_target)
{
    m_protocol = std::make_unique<CSockORVENX>(&m_mailbox);
    m_protocol->SetErrorSwitches(ErrorSwitchesFromSettings());
    ApplyHealthLimits();
    m_dispatcher.StartTicks(m_target);
    m_statusTimer.setSingleShot(true);
    m_statusTimer.setInterval(TimerPeriodMs);
    connect(&m_statusTimer, &QTimer::timeout, this, &CORVENX::OnStatusRetryTimer);
}

CORVENX::~CORVENX()
{
    m_statusTimer.stop();
    // Stop delivery first: a worker waiting on this thread is released, then joined.
    m_dispatcher.Close(m_target);
    m_protocol.reset();
}

// Any message other than RxData is handled as a time-out.
void CORVENX::OnLinkMessage(LinkMessage m, uint32_t w, intptr_t l)
{
    if (m == LinkMessage::RxData)
        OnRxData(w, l);
    else
        OnRxTimeout(w, l);
}

void CORVENX::StopReconnectTimer()
{
    m_dispatcher.StopTicks(m_target);
}

void CORVENX::ConnectAndRequest()
{
    // A connection request goes out only when ConnectTo succeeded; otherwise the reconnect ticks
    // try again later.
    if (m_protocol->ConnectTo(m_address.toStdString()))
        m_protocol->RequestConnection();
}

void CORVENX::Open(const QString &address)
{
    m_idleTicks = 0;
    m_address = address;
    ConnectAndRequest();
}

void CORVENX::ChangeAddress(const QString &address)
{
    // When the text is the same, the live link is left alone and the idle count is kept.
    if (address == m_address)
        return;
    m_protocol->Disconnect();
    Open(address);
}

void CORVENX::OnReconnectTimer()
{
    // The switches may change in the options dialog; the receive thread reads the copy.
    m_protocol->SetErrorSwitches(ErrorSwitchesFromSettings());
    ApplyHealthLimits();
    if (m_protocol->IsConnected()) {
        m_idleTicks = 0;
        return;
    }
    // With ReconnectTicks 3 and one tick a second, a down link is retried on every third tick:
    // counts 1 and 2 wait, and count 3 reconnects and restarts the count.
    if (++m_idleTicks >= ReconnectTicks) {
        m_idleTicks = 0;
        ConnectAndRequest();
    }
}

void CORVENX::OnStatusRetryTimer()
{
    m_statusTimer.stop();
    m_protocol->RequestStatus();
}

QString CORVENX::Label() const
{
    QString tab, group, site;
    if (m_row == nullptr || !m_row->TraceNames(tab, group, site))
        return QString();
    return tab + QLatin1String("][") + group + QLatin1String("][") + site;
}

void CORVENX::UpdateRow()
{
    if (m_row)
        m_row->UpdateRow(*m_protocol);
}

void CORVENX::OnRxTimeout(uint32_t wParam, intptr_t lParam)
{
    switch (wParam) {
    // The trace names 18, the keep-alive id 0x12; its time-out drops the link so that the
    // reconnect ticks can reopen it.
    case 18:
        if (LinkTraceOn())
            LinkTrace(QStringLiteral("[%1] message == RWM_SOCKORVENX__RXTIMEOUT / DEF_ORVENX_TCPMSG_KEEPALIVE\n").arg(Label()));
        m_protocol->Disconnect();
        m_protocol->SetLinkMarkers(DEF_ORVENX_MARK_OPENED, DEF_ORVENX_MARK_NONE);
        UpdateRow();
        break;
    case 19:
        // Only a connection time-out with lParam 1 marks the link failed; the row refreshes in
        // every case.
        if (lParam == 1)
            m_protocol->SetLinkMarkers(DEF_ORVENX_MARK_NONE, DEF_ORVENX_MARK_FAILED);
        UpdateRow();
        break;
    case 21:
        // The timer is single shot: after TimerPeriodMs, OnStatusRetryTimer sends the status
        // request once more.
        m_statusTimer.start();
        if (LinkTraceOn())
            LinkTrace(QStringLiteral("[%1] message == RWM_SOCKORVENX__RXTIMEOUT / DEF_ORVENX_TCPMSG_STATDATA\n").arg(Label()));
        break;
    default:
        break;
    }
}

void CORVENX::OnRxData(uint32_t wParam, intptr_t lParam)
{
    switch (wParam) {
    case 18:
        if (lParam == 0) { // the controller no longer knows this link number
            m_protocol->Disconnect();
            m_protocol->SetLinkMarkers(DEF_ORVENX_MARK_OPENED, DEF_ORVENX_MARK_NONE);
            UpdateRow();
        }
        break;
    case 19:
        if (LinkTraceOn())
            LinkTrace(QStringLiteral("[%1] message == RWM_SOCKPDLM__RXDATA / DEF_ORVENX_TCPMSG_CONNECTION \n").arg(Label()));
        if (lParam == 1)
            m_protocol->SetLinkMarkers(DEF_ORVENX_MARK_NONE, DEF_ORVENX_MARK_OPENED);
        UpdateRow();
        if (lParam != 0 && lParam != -1)
            m_protocol->RequestStatus();
        break;
    case 21:
        if (LinkTraceOn()) {
            const StatusImage s = m_protocol->GetCurrentStatus();
            // Status bytes 2 to 5 are ERR, PWR, M_S and M_C, in the order of the status frame.
            LinkTrace(QString::asprintf("[%s] message == RWM_SOCKPDLM__RXDATA / DEF_ORVENX_TCPMSG_STATDATA "
                                        "[ERR=0x%02X,PWR=0x%02X,M_S=0x%02X,M_C=0x%02X]\n",
                                        Label().toUtf8().constData(), s[2], s[3], s[4], s[5]));
        }
        UpdateRow();
        break;
    case DEF_ORVENX_NOTE_HEALTH: // the link became degraded or steady again
        UpdateRow();
        break;
    case 26:
        if (LinkTraceOn()) {
            LinkTrace(QStringLiteral("[%1] message == RWM_SOCKPDLM__RXDATA / DEF_ORVENX_TCPMSG_DMA \n").arg(Label()));
            // For the DMA reply, lParam holds the address of the block inside its frame, read as
            // bytes.
            const QString dump = DmaDump(reinterpret_cast<const uint8_t *>(lParam));
            if (!dump.isEmpty())
                LinkTrace(dump);
        }
        break;
    default: // 16, 48 and others: nothing
        break;
    }
}

QString CORVENX::DmaDump(const uint8_t *block)
{
    if (block == nullptr)
        return QString();
    // The block sits at byte 3 of its reply frame, whose byte 2 told how many block bytes the
    // frame holds: the dump reads no further, whatever the block's own length byte claims.
    const size_t available = block[-1];
    return QString::fromStdString(FormatDmaDump(block, available));
}
