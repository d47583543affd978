#pragma once
// Reads a workbook with an independent reader (xlrd, or gnumeric's ssconvert) through
// read_xls.py, and checks the layout every log workbook must have.

#include "records/LogWorkbook.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

namespace XlsReaders {

inline QStringList readers() { return {QStringLiteral("xlrd"), QStringLiteral("gnumeric")}; }

// Debian's interpreter, which has python3-xlrd, even when another python3 comes first in PATH.
inline QString python()
{
    return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                              : QStringLiteral("python3");
}

inline QJsonObject read(const QString &reader, const QString &path, QString *error = nullptr)
{
    QProcess p;
    p.start(python(), {QStringLiteral(READ_XLS_SCRIPT), reader, path});
    if (!p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error)
            *error = QString::fromUtf8(p.readAllStandardError());
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// Data rows (the header left out) as lists of eight texts.
inline QList<QStringList> dataRows(const QJsonObject &book)
{
    QList<QStringList> rows;
    const QJsonArray all = book.value(QStringLiteral("rows")).toArray();
    for (qsizetype r = 1; r < all.size(); ++r) {
        QStringList row;
        for (const QJsonValue &v : all[r].toArray())
            row << v.toString();
        while (row.size() < LogWorkbook::kColumns)
            row << QString();
        rows << row;
    }
    return rows;
}

inline QStringList toList(const LogWorkbook::Row &row) { return QStringList(row.begin(), row.end()); }

// Sheet LOG only, the header row, the name LOG over LOG!A1:H1, the filter, the frozen row,
// the column widths and text cells only.
inline void checkLayout(const QString &reader, const QJsonObject &book)
{
    QVERIFY2(!book.isEmpty(), "the reader could not open the workbook");
    QCOMPARE(book.value(QStringLiteral("sheets")).toArray(), QJsonArray{QStringLiteral("LOG")});
    QCOMPARE(book.value(QStringLiteral("names")).toObject().value(QStringLiteral("LOG")).toString(),
             QStringLiteral("LOG!A1:H1"));
    QCOMPARE(book.value(QStringLiteral("filter")).toString(), QStringLiteral("A1:H1"));
    QCOMPARE(book.value(QStringLiteral("frozenRows")).toInt(), 1);
    QVERIFY(book.value(QStringLiteral("allText")).toBool());
    const QJsonArray rows = book.value(QStringLiteral("rows")).toArray();
    QVERIFY(!rows.isEmpty());
    QStringList header;
    for (const QJsonValue &v : rows[0].toArray())
        header << v.toString();
    QCOMPARE(header, toList(LogWorkbook::HeaderRow()));

    const double expected[] = {5814, 3254, 5302, 5302, 5302, 5302, 2742, 25782};
    if (reader == QLatin1String("xlrd")) {
        const QJsonObject widths = book.value(QStringLiteral("widths")).toObject();
        for (int c = 0; c < 8; ++c)
            QCOMPARE(widths.value(QString::number(c)).toDouble(), expected[c]);
        QCOMPARE(book.value(QStringLiteral("defaultWidth")).toInt(), 8);
        const QJsonArray font = book.value(QStringLiteral("font")).toArray();
        QCOMPARE(font.at(0).toString(), QString::fromUtf8("돋움체"));
        QCOMPARE(font.at(1).toInt(), 200);
    } else {
        // Gnumeric converts widths to points with its own font metrics; they stay proportional.
        const QJsonObject points = book.value(QStringLiteral("widthPoints")).toObject();
        const double scale = points.value(QStringLiteral("7")).toDouble() / expected[7];
        QVERIFY(scale > 0);
        for (int c = 0; c < 8; ++c)
            QVERIFY2(qAbs(points.value(QString::number(c)).toDouble() / expected[c] / scale - 1.0) < 0.01,
                     qPrintable(QStringLiteral("width of column %1").arg(c)));
    }
}

} // namespace XlsReaders
