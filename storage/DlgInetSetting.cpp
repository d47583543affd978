/*
 * A dialog for connecting to the shared server with a host and an access code, and for
 * disconnecting. Connect and disconnect go to the shared server object, and after each
 * updateStates rereads its connection state. That state enables either the input fields and the
 * connect button or only the disconnect button. A host given without encryption shows a red
 * warning, and a successful connect stores the host and code in the settings.
 */
#include "storage/DlgInetSetting.h"

#include "settings/AppSettings.h"
#include "settings/Language.h"
#include "storage/InetServ.h"

#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// The longest host or code, in characters, that the settings keep.
constexpr int kSettingMax = 1023;
} // namespace

// Shared with other dialogs: a language key with no text shows the built-in fallback instead.
QString LangTextOr(const QString &key, const QString &fallback)
{
    const QString text = GetLangString(key);
    return text.isEmpty() ? fallback : text;
}

CDlgInetSetting::CDlgInetSetting(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("IDD_INETSETTING"));
    setWindowTitle(LangTextOr(QStringLiteral("IDD_INETSETTING"), QStringLiteral("공용 서버 설정")));
    showError = [this](const QString &key) {
        const QString text = GetLangString(key);
        QMessageBox::critical(this, TipOf(text), PromptOf(text));
    };

    auto *group = new QGroupBox(this);
    auto *grid = new QGridLayout(group);
    // The fields start from the saved settings, so a successful connect's host and code come back
    // next time.
    m_host = new QLineEdit(Settings().cloud.host, group);
    m_code = new QLineEdit(Settings().cloud.code, group);
    // A code is a secret: dots for anyone looking over the shoulder, readable while typing it.
    m_code->setEchoMode(QLineEdit::PasswordEchoOnEdit);
    m_connect = new QPushButton(LangTextOr(QStringLiteral("IDC_INETSETTING_BUTTON_CONNECT"), QStringLiteral("접속")), group);
    m_disconnect = new QPushButton(LangTextOr(QStringLiteral("IDC_INETSETTING_BUTTON_DISCONNECT"), QStringLiteral("해제")), group);
    m_connect->setAutoDefault(false);
    m_disconnect->setAutoDefault(false);
    grid->addWidget(new QLabel(LangTextOr(QStringLiteral("IDC_INETSETTING_STATIC_HOST"), QStringLiteral("공용 서버:")), group), 0, 0);
    grid->addWidget(m_host, 0, 1);
    grid->addWidget(m_connect, 0, 2);
    grid->addWidget(new QLabel(LangTextOr(QStringLiteral("IDC_INETSETTING_STATIC_CODE"), QStringLiteral("인증 코드:")), group), 1, 0);
    grid->addWidget(m_code, 1, 1);
    grid->addWidget(m_disconnect, 1, 2);
    m_host->setMinimumWidth(360);

    // The operator learns that the code would cross the network readable by anyone on the way.
    m_plainHttp = new QLabel(GetLangString(QStringLiteral("IDS_INET_PLAINHTTP")), this);
    m_plainHttp->setObjectName(QStringLiteral("plainHttp"));
    m_plainHttp->setWordWrap(true);
    m_plainHttp->setStyleSheet(QStringLiteral("color: #b00000;"));

    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(m_plainHttp);
    layout->addWidget(line);
    // DESC3 and DESC4 have empty fallbacks, so their labels stay blank unless the language
    // supplies text.
    const struct { const char *key; const char *fallback; } descs[] = {
        {"IDC_INETSETTING_STATIC_DESC1", "공용 서버에 목록 파일을 저장하여 사용하면 여러 장소에서 자동으로 동기화하여 관리할 수 있습니다.\n"},
        {"IDC_INETSETTING_STATIC_DESC2", "인증 코드가 필요하면 제품 구입처에 문의해 주시기 바랍니다."},
        {"IDC_INETSETTING_STATIC_DESC3", ""},
        {"IDC_INETSETTING_STATIC_DESC4", ""},
    };
    for (const auto &d : descs) {
        // Trimming drops the line break that ends DESC1's fallback, which would otherwise leave a
        // blank line in the label.
        auto *label = new QLabel(LangTextOr(QLatin1String(d.key), QString::fromUtf8(d.fallback)).trimmed(), this);
        label->setWordWrap(true);
        layout->addWidget(label);
    }

    connect(m_connect, &QPushButton::clicked, this, &CDlgInetSetting::OnConnect);
    connect(m_disconnect, &QPushButton::clicked, this, &CDlgInetSetting::OnDisconnect);
    // The warning follows each keystroke in the host field.
    connect(m_host, &QLineEdit::textChanged, this, &CDlgInetSetting::updateStates);
    updateStates();
}

void CDlgInetSetting::updateStates()
{
    const bool connected = TheInetServ().IsConnected();
    m_host->setEnabled(!connected);
    m_code->setEnabled(!connected);
    m_connect->setEnabled(!connected);
    m_disconnect->setEnabled(connected);
    // While connected, the warning judges the host the server object is actually using, not the
    // field, whose text may have changed.
    const QString host = connected ? TheInetServ().Host() : m_host->text();
    const bool warn = !host.trimmed().isEmpty() && CInetServ::IsPlainHttpHost(host);
    // isVisibleTo is used because isVisible is false before the dialog is shown. Returning early
    // when nothing changes keeps typing from resizing the window.
    if (warn == m_plainHttp->isVisibleTo(this))
        return;
    m_plainHttp->setVisible(warn);
    if (!isVisible())
        return; // the first show sizes the dialog to what it holds
    // A window does not grow by itself for lines that wrap: without room the layout would squeeze the
    // fields and buttons to slivers. The width stays as the operator left it.
    layout()->activate();
    const int needed = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width())
                                                     : layout()->totalSizeHint().height();
    if (height() < needed)
        resize(width(), needed);
}

void CDlgInetSetting::OnConnect()
{
    const QString host = m_host->text();
    const QString code = m_code->text();
    // Only a successful connect is saved, so a wrong code never replaces the stored one.
    if (TheInetServ().ConnectServer(host, code)) {
        AppSettings &s = Settings();
        // The values are saved as typed, untrimmed, and cut to the first 1023 characters.
        s.cloud.host = host.left(kSettingMax);
        s.cloud.code = code.left(kSettingMax);
        SaveSettings();
    } else if (showError) {
        showError(QStringLiteral("IDS_MSG_INET_AUTHFAILED"));
    }
    // Runs on failure too, so the fields and warning match the server object whatever the outcome.
    updateStates();
}

void CDlgInetSetting::OnDisconnect()
{
    TheInetServ().DisconnectServer();
    updateStates();
}
