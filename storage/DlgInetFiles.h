#pragma once
// Shared server files (dialog 3100): lists the list files kept under the access code and, by the menu
// command that opened it, creates (156), opens (157), saves as (158) or deletes (159) one of them.

#include <QDialog>

#include <functional>

class QLineEdit;
class QPushButton;
class QTableWidget;

class CDlgInetFiles : public QDialog
{
    Q_OBJECT
public:
    explicit CDlgInetFiles(int mode, QWidget *parent = nullptr);

    int mode() const { return m_mode; }
    // Message of a language key; the question answers true for Yes. Tests replace both.
    std::function<void(const QString &key)> showError;
    std::function<bool(const QString &key)> askYesNo;

    QTableWidget *fileList() const { return m_list; }
    QLineEdit *nameEdit() const { return m_name; }
    QPushButton *okButton() const { return m_ok; }

    void FillServerFileList();
    void OnOk();

    // "1234567" -> "1,234,567".
    static QString GroupDigits(const QString &number);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void sizeColumns();

    int m_mode;
    QTableWidget *m_list = nullptr;
    QLineEdit *m_name = nullptr;
    QPushButton *m_ok = nullptr;
};
