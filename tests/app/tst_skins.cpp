// Every skin keeps its small texts readable: the hint of an empty field on the field, the status
// bar's links on the window, the tree arrows of the grids and panes on the view, and the submenu
// arrows and choice marks of menus on the menu (drawn by the real style, then measured). WCAG AA
// asks 4.5:1 for text.

#include "app/CommandIds.h"
#include "app/Skins.h"

#include <QActionGroup>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QtTest>

#include <memory>

class TestSkins : public QObject
{
    Q_OBJECT
private slots:
    void contrastRatio_data();
    void contrastRatio();
    void readableTexts_data();
    void readableTexts();
    void readableMenuMarks_data();
    void readableMenuMarks();
};

void TestSkins::contrastRatio_data()
{
    QTest::addColumn<QColor>("a");
    QTest::addColumn<QColor>("b");
    QTest::addColumn<double>("ratio");
    QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
    QTest::newRow("same") << QColor(0x46, 0x46, 0x46) << QColor(0x46, 0x46, 0x46) << 1.0;
    QTest::newRow("grey 767676 on white") << QColor(0x76, 0x76, 0x76) << QColor(Qt::white) << 4.54;
}

void TestSkins::contrastRatio()
{
    QFETCH(QColor, a);
    QFETCH(QColor, b);
    QFETCH(double, ratio);
    QVERIFY2(qAbs(ContrastRatio(a, b) - ratio) < 0.01, qPrintable(QString::number(ContrastRatio(a, b))));
    QVERIFY(ContrastRatio(Readable(QColor(0x46, 0x46, 0x46), QColor(0x46, 0x46, 0x46)), QColor(0x46, 0x46, 0x46)) >= 4.5);
}

void TestSkins::readableTexts_data()
{
    QTest::addColumn<int>("skin");
    for (int id = Cmd::AppLookFirst; id <= Cmd::AppLookLast; ++id)
        QTest::newRow(qPrintable(QString::number(id))) << id;
}

void TestSkins::readableTexts()
{
    QFETCH(int, skin);
    const QPalette p = SkinPalette(skin);
    const double placeholder = ContrastRatio(p.color(QPalette::PlaceholderText), p.color(QPalette::Base));
    const double link = ContrastRatio(p.color(QPalette::Link), p.color(QPalette::Window));
    const double visited = ContrastRatio(p.color(QPalette::LinkVisited), p.color(QPalette::Window));
    QVERIFY2(placeholder >= 4.5, qPrintable(QString::number(placeholder)));
    QVERIFY2(link >= 4.5, qPrintable(QString::number(link)));
    QVERIFY2(visited >= 4.5, qPrintable(QString::number(visited)));

    // The arrow of a collapsed group, drawn by the skin's style with the views' palette: its
    // strongest pixel against the view's base.
    const QPalette view = SkinViewPalette(skin);
    std::unique_ptr<QStyle> style(QStyleFactory::create(QLatin1String(EffectiveSkin(skin).styleName)));
    QVERIFY(style);
    QImage image(32, 32, QImage::Format_RGB32);
    image.fill(view.color(QPalette::Base));
    {
        QPainter painter(&image);
        QStyleOption option;
        option.rect = image.rect();
        option.palette = view;
        option.state = QStyle::State_Enabled | QStyle::State_Children | QStyle::State_Item;
        style->drawPrimitive(QStyle::PE_IndicatorBranch, &option, &painter);
    }
    double arrow = 1.0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            arrow = std::max(arrow, ContrastRatio(QColor(image.pixel(x, y)), view.color(QPalette::Base)));
    QVERIFY2(arrow >= 4.5, qPrintable(QString::number(arrow)));
}

void TestSkins::readableMenuMarks_data()
{
    readableTexts_data();
}

// A menu as the application shows it under the skin: a submenu item, a checked item of a choice
// (skins, languages) and a checked item of its own, all without text, so that the only thing drawn on
// each item's background is its arrow or mark. Its strongest pixel against that background counts.
void TestSkins::readableMenuMarks()
{
    QFETCH(int, skin);
    ApplySkinToApplication(skin);
    QMenu menu, sub;
    QAction *arrow = menu.addMenu(&sub);
    auto *group = new QActionGroup(&menu);
    group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    QAction *choice = menu.addAction(QString());
    choice->setCheckable(true);
    group->addAction(choice);
    choice->setChecked(true);
    QAction *check = menu.addAction(QString());
    check->setCheckable(true);
    check->setChecked(true);
    menu.ensurePolished();
    menu.adjustSize();
    const QImage image = menu.grab().toImage();
    const qreal dpr = image.devicePixelRatio();

    for (const auto &[what, action] : {std::pair{"submenu arrow", arrow}, {"choice mark", choice}, {"check mark", check}}) {
        // Inside the menu's frame, which items overlap: some styles draw one without reporting its width.
        const int frame = std::max(1, menu.style()->pixelMetric(QStyle::PM_MenuPanelWidth, nullptr, &menu)) + 1;
        const QRect item = menu.actionGeometry(action) & menu.rect().adjusted(frame, frame, -frame, -frame);
        QVERIFY(!item.isEmpty());
        const QRect r(item.topLeft() * dpr, item.size() * dpr);
        // The background: the colour most of the item shows.
        QHash<QRgb, int> counts;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                ++counts[image.pixel(x, y)];
        QRgb background = 0;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            if (it.value() > counts.value(background))
                background = it.key();
        double strongest = 1.0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                strongest = std::max(strongest, ContrastRatio(QColor(image.pixel(x, y)), QColor(background)));
        QVERIFY2(strongest >= 4.5, qPrintable(QStringLiteral("%1: %2 on %3").arg(QLatin1String(what)).arg(strongest)
                                                  .arg(QColor(background).name())));
    }
}

QTEST_MAIN(TestSkins)
#include "tst_skins.moc"
