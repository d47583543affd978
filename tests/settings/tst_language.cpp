// Language lookup: fallback, line breaks, prompt and tip, checked formatting, the language list.

#include "settings/AppPaths.h"
#include "settings/AppSettings.h"
#include "settings/Language.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestLanguage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void lookup_data();
    void lookup();
    void editedFileTakesEffect();
    void promptAndTip_data();
    void promptAndTip();
    void format_data();
    void format();
    void formatFallsBackOnBadText();
    void listLanguages();
    void loadLanguageSavesName();

private:
    // `QVERIFY` in a void helper returns from the helper only; the calling slot goes on.
    void writeFile(const QString &name, const QByteArray &bytes);
    QTemporaryDir m_dir;
};

void TestLanguage::writeFile(const QString &name, const QByteArray &bytes)
{
    QFile f(m_dir.filePath(QStringLiteral("lang/") + name));
    // Truncate makes a shorter rewrite leave no tail of the older text.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

void TestLanguage::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("XDG_DATA_HOME", m_dir.filePath(QStringLiteral("xdg")).toUtf8());
    QDir().mkpath(m_dir.filePath(QStringLiteral("lang")));
    // Language lookups read from this folder for the rest of the run.
    AppPaths::SetLanguageFolder(m_dir.filePath(QStringLiteral("lang")));
    // The Korean file serves as the fallback. It holds a key found only there, an empty key, text
    // for keys left empty in English, and an [OTHER] section whose keys must not be found.
    writeFile(QStringLiteral("Korean.ini"),
              QString::fromUtf8("[STRING]\nONLY_KO=한국어\nBOTH=둘 다\nEMPTY_EN=대체\nEMPTY_BOTH=\n"
                                "FMT_PATH=열기: %s\nBAD_IN_EN=경로 %s\n[OTHER]\nIN_OTHER=x\n")
                  .toUtf8());
    // The English file starts with a UTF-8 byte order mark and uses a lowercase section name,
    // lowercase keys, spaces around "=" and a trailing space. It also holds escaped \n and \r, and
    // BAD_IN_EN has %d where callers pass a string.
    writeFile(QStringLiteral("English.ini"),
              "\xEF\xBB\xBF[string]\nboth = Both \nempty_en=\nbreaks=one\\ntwo\\rthree\n"
              "FMT_PATH=Open: %s\nBAD_IN_EN=Path %d\nFMT_SYS=%s v%d.%d.%d.%d\n");
}

void TestLanguage::lookup_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    // Lookups trim values, ignore the case of keys and language names, and fall back to Korean
    // when a key is missing or empty. Escapes are turned into line breaks, and a missing language
    // file uses the fallback alone.
    QTest::newRow("current") << "English" << "BOTH" << "Both";
    QTest::newRow("key case") << "English" << "both" << "Both";
    QTest::newRow("fallback only") << "English" << "ONLY_KO" << QString::fromUtf8("한국어");
    QTest::newRow("empty counts as missing") << "English" << "EMPTY_EN" << QString::fromUtf8("대체");
    QTest::newRow("nowhere") << "English" << "NOWHERE" << "";
    QTest::newRow("other section ignored") << "English" << "IN_OTHER" << "";
    QTest::newRow("escapes") << "English" << "BREAKS" << "one\ntwo\rthree";
    QTest::newRow("korean only reads korean") << "Korean" << "EMPTY_BOTH" << "";
    QTest::newRow("missing language file") << "Klingon" << "BOTH" << QString::fromUtf8("둘 다");
    QTest::newRow("language name case") << "ENGLISH" << "BOTH" << "Both";
}

void TestLanguage::lookup()
{
    QFETCH(QString, language);
    QFETCH(QString, key);
    QFETCH(QString, text);
    // Each row sets the shared language and reloads before looking up.
    Settings().def.language = language;
    LoadLanguage();
    QCOMPARE(GetLangString(key), text);
}

void TestLanguage::editedFileTakesEffect()
{
    Settings().def.language = QStringLiteral("Edited");
    LoadLanguage();
    writeFile(QStringLiteral("Edited.ini"), "[STRING]\nK=first\n");
    // The file is written after `LoadLanguage`, and each rewrite shows at once without reloading.
    QCOMPARE(GetLangString(QStringLiteral("K")), QStringLiteral("first"));
    writeFile(QStringLiteral("Edited.ini"), "[STRING]\nK=second, longer\n");
    QCOMPARE(GetLangString(QStringLiteral("K")), QStringLiteral("second, longer"));
    // Removed so `listLanguages`, which runs later, finds only two files.
    QFile::remove(m_dir.filePath(QStringLiteral("lang/Edited.ini")));
}

void TestLanguage::promptAndTip_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QString>("tip");
    // The text is split at its last line break: a break at index 0 counts as none, and a final
    // break leaves an empty tip.
    QTest::newRow("message and caption") << "Remove it?\nRemove" << "Remove it?" << "Remove";
    QTest::newRow("last break counts") << "a\nb\nc" << "a\nb" << "c";
    QTest::newRow("no break") << "whole" << "whole" << "";
    QTest::newRow("break first") << "\ncaption" << "\ncaption" << "";
    QTest::newRow("break last") << "message\n" << "message" << "";
    QTest::newRow("empty") << "" << "" << "";
}

void TestLanguage::promptAndTip()
{
    QFETCH(QString, text);
    QFETCH(QString, prompt);
    QFETCH(QString, tip);
    QCOMPARE(PromptOf(text), prompt);
    QCOMPARE(TipOf(text), tip);
}

void TestLanguage::format_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QVariantList>("args");
    QTest::addColumn<QString>("result");
    QTest::addColumn<bool>("ok");
    const QVariantList path{QStringLiteral("/a/b.xml")};
    const QVariantList sys{QStringLiteral("ORVENX"), 1, 4, 9, 1};
    // Supported: s, d, x, X, width, left alignment, zero padding, string precision, %% and the l
    // modifier. A wrong argument type, too few arguments, %n, %p, %f or a dangling % returns the
    // format unchanged with ok false. A huge width is cut to 999 spaces before "x".
    QTest::newRow("one string") << "Open: %s" << path << "Open: /a/b.xml" << true;
    QTest::newRow("string and ints") << "%s v%d.%d.%d.%d" << sys << "ORVENX v1.4.9.1" << true;
    QTest::newRow("width and pad") << "[%5s|%-4d|%03d|%x|%X]"
                                   << QVariantList{QStringLiteral("ab"), 7, 5, 255, 255} << "[   ab|7   |005|ff|FF]" << true;
    QTest::newRow("percent sign") << "100%% %s" << path << "100% /a/b.xml" << true;
    QTest::newRow("long modifier") << "%ls %ld" << QVariantList{QStringLiteral("x"), 3} << "x 3" << true;
    QTest::newRow("precision cuts string") << "%.3s" << path << "/a/" << true;
    QTest::newRow("extra argument unused") << "no conversion" << path << "no conversion" << true;
    QTest::newRow("int for string") << "Open: %d" << path << "Open: %d" << false;
    QTest::newRow("string for int") << "%s %s" << QVariantList{QStringLiteral("a"), 5} << "%s %s" << false;
    QTest::newRow("too few arguments") << "%s %s %s" << path << "%s %s %s" << false;
    QTest::newRow("write conversion") << "%s%n" << QVariantList{QStringLiteral("a"), 1} << "%s%n" << false;
    QTest::newRow("pointer conversion") << "%p" << QVariantList{1} << "%p" << false;
    QTest::newRow("float conversion") << "%f" << QVariantList{1} << "%f" << false;
    QTest::newRow("dangling percent") << "50%" << QVariantList{} << "50%" << false;
    QTest::newRow("huge width") << "%999999999s|" << QVariantList{QStringLiteral("x")} << QString(999, u' ') + "x|" << true;
}

void TestLanguage::format()
{
    QFETCH(QString, format);
    QFETCH(QVariantList, args);
    QFETCH(QString, result);
    QFETCH(bool, ok);
    // Starts opposite to the expected flag, so the call must set it in every row.
    bool good = !ok;
    QCOMPARE(FormatPrintf(format, args, &good), result);
    QCOMPARE(good, ok);
}

void TestLanguage::formatFallsBackOnBadText()
{
    Settings().def.language = QStringLiteral("English");
    LoadLanguage();
    const QString p = QStringLiteral("/x.xml");
    QCOMPARE(FormatLangString(QStringLiteral("FMT_PATH"), {p}), QStringLiteral("Open: /x.xml"));
    // The English text has the wrong conversion: the Korean one is used instead of reading stray memory.
    QCOMPARE(FormatLangString(QStringLiteral("BAD_IN_EN"), {p}), QString::fromUtf8("경로 /x.xml"));
    QCOMPARE(FormatLangString(QStringLiteral("FMT_SYS"), {QStringLiteral("S"), 1, 2, 3, 4}), QStringLiteral("S v1.2.3.4"));
    // FMT_SYS exists only in English, so one argument too few leaves the raw format.
    QCOMPARE(FormatLangString(QStringLiteral("FMT_SYS"), {QStringLiteral("S")}), QStringLiteral("%s v%d.%d.%d.%d"));
}

void TestLanguage::listLanguages()
{
    QStringList names = ListLanguages();
    // Sorted because the order of the returned list is not what is tested.
    names.sort();
    QCOMPARE(names, QStringList({"English", "Korean"}));
}

void TestLanguage::loadLanguageSavesName()
{
    // The data folder is made first so the settings file can be written.
    AppPaths::CreateFolderPath(AppPaths::DataFolder());
    LoadSettings();
    // Loading by name also stores the name in the settings and writes the settings file.
    LoadLanguage(QStringLiteral("Korean"));
    QCOMPARE(Settings().def.language, QStringLiteral("Korean"));
    QVERIFY(CurrentLanguageFile().endsWith(QStringLiteral("/Korean.ini")));
    // Korean is the fallback, so both calls name the same file.
    QCOMPARE(CurrentLanguageFile(), FallbackLanguageFile());
    QFile f(AppPaths::SettingsFile());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().contains("LANGUAGE=Korean"));
}

QTEST_GUILESS_MAIN(TestLanguage)
#include "tst_language.moc"
