#pragma once
// Shared server settings (dialog 3200): the server host and the access code, connect and disconnect.
// A successful connect stores both in the settings file; a failed one leaves the file as it was.

#include <QDialog>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

class CDlgInetSetting : public QDialog
{
    Q_OBJECT
public:
    explicit CDlgInetSetting(QWidget *parent = nullptr);

    // Shows the message of a language key (message, line break, caption); tests replace it.
    std::function<void(const QString &key)> showError;

    QLineEdit *hostEdit() const { return m_host; }
    QLineEdit *codeEdit() const { return m_code; }
    QPushButton *connectButton() const { return m_connect; }
    QPushButton *disconnectButton() const { return m_disconnect; }
    QLabel *plainHttpLabel() const { return m_plainHttp; }

    void OnConnect();
    void OnDisconnect();

private:
    void updateStates();

    QLineEdit *m_host = nullptr;
    QLineEdit *m_code = nullptr;
    QPushButton *m_connect = nullptr;
    QPushButton *m_disconnect = nullptr;
    QLabel *m_plainHttp = nullptr;
};

// A language key's text, or `fallback` when the key has none.
QString LangTextOr(const QString &key, const QString &fallback);
