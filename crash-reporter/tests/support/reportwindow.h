#pragma once

#include "mainwindow.h"

#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// Makes <root>/config with its "minidumps" folder and points the client's
// "quorix_config_path" at it. Returns the configuration folder, or an empty
// string when a folder can't be made.
QString makeClientConfigFolder(const QString& root);

// Base of the tests that drive a report window. Settings live in a temporary
// XDG_CONFIG_HOME; each test function gets its folder m_root from the test's
// own init(), and cleanup() lets the window and the folder go.
class ReportWindowTest : public QObject
{
    Q_OBJECT

public:
    static void initMain();

protected:
    // Shows a report window for `dumpId` in m_window and waits until it is
    // exposed (so its first show event has run). False when it never was.
    bool openWindow(const QString& dumpId = QStringLiteral("dump-1"));

    // A widget of the window's form by its object name ("btnSend", "txtEmail", ...).
    template <typename T> T* widget(const char* objectName) const
    {
        return m_window->findChild<T*>(QString::fromLatin1(objectName));
    }

    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<MainWindow> m_window;

private slots:
    void initTestCase();
    void cleanup();
};
