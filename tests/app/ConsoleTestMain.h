#pragma once
// main() of the tests that run the console's application object: its settings, the window's layout
// and the data folder all go to a temporary home.

#include "app/MainApp.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

template <class Test>
int RunConsoleTest(int argc, char **argv, const std::function<void(const QString &home)> &before = {})
{
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + QStringLiteral("/data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/config")));
    if (before)
        before(home.path());
    CMainApp app(argc, argv);
    app.setOrganizationName(QStringLiteral("Harlund Electronics"));
    app.setApplicationName(QStringLiteral("Kelmrond"));
    Test test;
    return QTest::qExec(&test, argc, argv);
}
