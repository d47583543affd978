// File dialogs opened from the menus: where they start (the documents folder, then the folder last
// used for the same kind of file), and that Qt's dialog speaks the console's language.

#include "ConsoleTestMain.h"
#include "app/CommandIds.h"
#include "app/ConsoleWiring.h"
#include "app/MainApp.h"
#include "app/MainFrm.h"
#include "settings/AppPaths.h"
#include "settings/AppSettings.h"
#include "settings/FileDialogs.h"
#include "settings/Language.h"
#include "storage/ListDocument.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QAbstractProxyModel>

#include <functional>

namespace {

const char kList[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n  <model id=\"ORVENX\" name=\"본관\">\n"
                     "    <group name=\"1층\">\n      <site name=\"a\" addr=\"127.0.0.1:9\" link=\"\" desc=\"\"/>\n"
                     "    </group>\n  </model>\n</root>\n";

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

class TestFileDialogs : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void startFolderPerKind_data();
    void startFolderPerKind();
    void koreanDialogFollowsTheConsole();

private:
    // Runs menu command `id` as the operator would, answering what comes up: each file dialog's
    // start folder is noted, then the dialog chooses `choose` (a whole path) or is cancelled;
    // the export dialog has its Browse button clicked; every other dialog is closed. `inspect`
    // sees each file dialog before it is answered.
    QStringList run(int id, const QString &choose = QString(), const std::function<void(QFileDialog *)> &inspect = {});

    QTemporaryDir m_dir;
    QString m_documents;
    QString m_list;
    CMainFrm *m_frame = nullptr;
};

void TestFileDialogs::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(AppPaths::CreateFolderPath(AppPaths::DataFolder()));
    LoadSettings();
    Settings().def.language = QStringLiteral("English");
    LoadLanguage();
    m_documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QVERIFY(m_documents.startsWith(QDir::homePath()));
    QVERIFY(QDir().mkpath(m_documents));
    // Started from a source tree: the working folder is no place for the operator's files.
    QDir::setCurrent(QCoreApplication::applicationDirPath());

    m_list = m_dir.filePath(QStringLiteral("list.xml"));
    QVERIFY(writeFile(m_list, kList));
    InstallConsoleDocumentHooks();
    m_frame = new CMainFrm;
    static CListDocumentState state;
    m_frame->SetDocumentState(&state);
    m_frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_frame));
}

void TestFileDialogs::init()
{
    if (TheData().listPath != m_list)
        QCOMPARE(OpenList(m_list), 1);
    for (FileKind kind : {FileKind::List, FileKind::SiteTable, FileKind::SiteExport, FileKind::EventExport, FileKind::LogFolder})
        QSettings().remove(FileDialogFolderKey(kind));
}

void TestFileDialogs::cleanupTestCase()
{
    delete m_frame;
}

QStringList TestFileDialogs::run(int id, const QString &choose, const std::function<void(QFileDialog *)> &inspect)
{
    QStringList folders;
    bool browsed = false;
    bool chosen = false;
    int ticks = 0;
    QTimer answer;
    answer.setInterval(20);
    connect(&answer, &QTimer::timeout, this, [&] {
        if (++ticks > 500) { // ten seconds: something waits that nobody answers
            answer.stop();
            if (QWidget *w = QApplication::activeModalWidget())
                w->close();
            return;
        }
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *dlg = qobject_cast<QFileDialog *>(modal)) {
            if (!dlg->isVisible())
                return;
            folders << QDir(dlg->directory()).absolutePath();
            if (inspect)
                inspect(dlg);
            if (!choose.isEmpty() && !chosen) {
                chosen = true;
                // Typed into the file name field and confirmed with Enter.
                auto *field = dlg->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                if (field) {
                    field->setText(choose);
                    QTest::keyClick(field, Qt::Key_Return);
                }
                if (dlg->isVisible()) // the field refused it
                    dlg->reject();
            } else {
                dlg->reject();
            }
        } else if (modal && modal->objectName() == QLatin1String("CDlgExportEvents") && !browsed) {
            browsed = true;
            // Clicked from the dialog's own loop: the file dialog it opens is answered by this timer.
            for (QPushButton *b : modal->findChildren<QPushButton *>())
                if (b->text() == GetLangString(QStringLiteral("IDC_EXPORT_BROWSE")))
                    QMetaObject::invokeMethod(b, [b] { QTest::mouseClick(b, Qt::LeftButton); }, Qt::QueuedConnection);
        } else if (auto *other = qobject_cast<QDialog *>(modal)) {
            other->reject();
        }
    });
    answer.start();
    emit m_frame->fileMenu()->aboutToShow(); // the menu opens, its items follow the state
    QAction *item = m_frame->commandAction(id);
    if (!item || !item->isEnabled())
        return {QStringLiteral("menu item %1 not enabled").arg(id)};
    item->trigger();
    // Anything left open (a message box after the dialog) is answered before the next command.
    for (int i = 0; i < 500 && QApplication::activeModalWidget(); ++i)
        QTest::qWait(20);
    return folders;
}

void TestFileDialogs::startFolderPerKind_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("name");      // the file chosen in the dialog
    QTest::addColumn<QByteArray>("content"); // written there first (an open dialog wants a file)
    QTest::addColumn<int>("otherKind");      // a command of another kind, which keeps its own folder
    QTest::newRow("File > Open") << int(Cmd::FileOpen) << "list.xml" << QByteArray(kList) << int(Cmd::ImportSites);
    QTest::newRow("File > Save As") << int(Cmd::FileSaveAs) << "saved.xml" << QByteArray() << int(Cmd::ExportSites);
    QTest::newRow("File > Import Sites") << int(Cmd::ImportSites) << "sites.csv" << QByteArray("name,addr\nx,127.0.0.1:9\n")
                                         << int(Cmd::FileOpen);
    QTest::newRow("File > Export Sites") << int(Cmd::ExportSites) << "sites.csv" << QByteArray() << int(Cmd::ExportEvents);
    QTest::newRow("Export Events > Browse") << int(Cmd::ExportEvents) << "events.csv" << QByteArray() << int(Cmd::ExportSites);
}

void TestFileDialogs::startFolderPerKind()
{
    QFETCH(int, command);
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(int, otherKind);
    const QString folder = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(u'>', u'-'));
    QVERIFY(QDir().mkpath(folder));
    const QString chosen = QDir(folder).filePath(name);
    if (!content.isEmpty())
        QVERIFY(writeFile(chosen, content));

    // Nothing used yet: the documents folder, not the working folder.
    QCOMPARE(run(command), QStringList{m_documents});
    // A file chosen in a folder: the next dialog of the kind starts there, one of another kind does not.
    QCOMPARE(run(command, chosen), QStringList{m_documents});
    QCOMPARE(run(command), QStringList{folder});
    QCOMPARE(run(otherKind), QStringList{m_documents});
    // Kept across a restart of the console.
    QSettings().sync();
    QCOMPARE(QSettings().value(FileDialogFolderKey(FileKind::List)).isValid(),
             command == Cmd::FileOpen || command == Cmd::FileSaveAs);
    // A folder that went (an unplugged drive) is not offered.
    QVERIFY(QDir(folder).removeRecursively());
    QCOMPARE(run(command), QStringList{m_documents});
}

// With the console in Korean on a desktop that is not, Qt's file dialog shows folder types and
// dates in Korean too.
void TestFileDialogs::koreanDialogFollowsTheConsole()
{
    QVERIFY(QDir(m_documents).mkpath(QStringLiteral("보고서")));
    Settings().def.language = QStringLiteral("Korean");
    LoadLanguage();
    QVERIFY(InstallQtTranslations(QStringLiteral("ko")));
    auto restore = qScopeGuard([] {
        InstallQtTranslations(QString());
        Settings().def.language = QStringLiteral("English");
        LoadLanguage();
    });
    QString type, date, expectedDate;
    const QStringList folders = run(Cmd::FileOpen, QString(), [&](QFileDialog *dlg) {
        QVERIFY(dlg->testOption(QFileDialog::DontUseNativeDialog));
        // What the dialog's file list shows of a folder.
        auto *files = dlg->findChild<QFileSystemModel *>();
        auto *list = dlg->findChild<QTreeView *>(QStringLiteral("treeView"));
        QVERIFY(files && list);
        const QModelIndex source = files->index(QDir(m_documents).filePath(QStringLiteral("보고서")));
        auto *proxy = qobject_cast<QAbstractProxyModel *>(list->model());
        const QModelIndex folder = proxy ? proxy->mapFromSource(source) : source;
        QVERIFY(folder.isValid());
        type = list->model()->data(folder.siblingAtColumn(2)).toString();
        date = list->model()->data(folder.siblingAtColumn(3)).toString();
        expectedDate = QLocale(QLocale::Korean).toString(files->lastModified(source), QLocale::ShortFormat);
    });
    QCOMPARE(folders, QStringList{m_documents});
    QCOMPARE(type, QStringLiteral("폴더"));
    QCOMPARE(date, expectedDate);
}

int main(int argc, char **argv)
{
    // The operator's home too, and Qt's own dialogs, which tests can reach, wherever the desktop
    // offers its own.
    return RunConsoleTest<TestFileDialogs>(argc, argv, [](const QString &home) {
        qputenv("HOME", QFile::encodeName(home));
        qputenv("LANG", "C.UTF-8");
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    });
}

#include "tst_filedialogs.moc"
