#pragma once

#include <QString>
#include <QWidget>

#include <memory>

class MainWindow;

// Makes <root>/config with its "minidumps" folder and points the client's
// "quorix_config_path" at it. Returns the configuration folder, or an empty
// string when a folder can't be made.
QString makeClientConfigFolder(const QString& root);

// A report window for `dumpId`, shown and exposed (so its first show event has
// run), or null when it never became exposed.
std::unique_ptr<MainWindow> showReportWindow(const QString& dumpId);

// A widget of the window's form by its object name ("btnSend", "txtEmail", ...).
template <typename T> T* formWidget(const QWidget* window, const char* objectName)
{
    return window->findChild<T*>(QString::fromLatin1(objectName));
}
