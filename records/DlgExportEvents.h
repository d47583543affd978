#pragma once
// File > Export Events: a date range and the categories to include, written as one CSV file from
// the day workbooks of the log folder. The export runs on a worker thread; the bar shows its files.

#include <QDate>
#include <QDialog>

#include <atomic>
#include <functional>
#include <memory>

class QCheckBox;
class QDateEdit;
class QDialogButtonBox;
class QLineEdit;
class QProgressBar;
class QThread;

class CDlgExportEvents : public QDialog
{
    Q_OBJECT
public:
    CDlgExportEvents(const QString &logFolder, const QDate &today, QWidget *parent = nullptr);
    ~CDlgExportEvents() override;

    // For tests and scripts: set the fields as the operator would.
    void setRange(const QDate &from, const QDate &to);
    void setOutputPath(const QString &path);
    QList<QCheckBox *> categoryBoxes() const { return m_categories; }
    // The message of the last export (done, skipped files or failure), empty before.
    QString lastMessage() const { return m_lastMessage; }
    // The folder of the last file written, offered for the next one; the documents folder before.
    static QString LastFolder();
    static constexpr const char *kLastFolderKey = "ExportEvents/Folder";

    // Where messages go; by default a message box. Tests set a collector.
    std::function<void(bool failed, const QString &message, const QString &caption)> notify;

public slots:
    void startExport();

private:
    void browse();
    void finish();
    void reject() override;

    QString m_folder;
    QDateEdit *m_from;
    QDateEdit *m_to;
    QList<QCheckBox *> m_categories;
    QLineEdit *m_path;
    QProgressBar *m_progress;
    QDialogButtonBox *m_buttons;
    QThread *m_worker = nullptr;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    QString m_lastMessage;
};
