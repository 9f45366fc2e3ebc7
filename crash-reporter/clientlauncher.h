#pragma once

#include <QString>

// Starts the client again, detached: on macOS through the application launcher
// ("open -a <InstallDir>/<binary_name>"), elsewhere by starting the client's
// executable <InstallDir>/<binary_name> itself.
bool startClientApplication(const QString& installDir, const QString& binaryName);
