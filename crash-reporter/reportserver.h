#pragma once

#include <QString>
#include <QUrl>

// Where crash reports go. The address lives in the reporter's own settings
// (organisation "Orlex Systems", application "crashrelay", key "server_url");
// without it reports go to kDefaultReportServer.
inline constexpr char kReporterSettingsApplication[] = "crashrelay";
inline constexpr char kReportServerKey[] = "server_url";
inline constexpr char kDefaultReportServer[] = "https://crash-reports.invalid";
inline constexpr char kReportPath[] = "/dumps.json";

QString reportServerAddress();

// The upload URL for a server address: its scheme, host and port with the path
// "/dumps.json". Reports carry a licence key, an e-mail address and memory, so
// only https is accepted, or plain http to a loopback host. Returns an invalid
// URL and sets `refusal` when the address is not acceptable.
QUrl reportEndpoint(const QString& serverAddress, QString* refusal);

// The same rule for an address the server redirects the upload to: empty when
// the report may follow it, otherwise the warning that stops the upload.
QString redirectRefusal(const QUrl& target);

// Longest address a message shows whole; a longer one keeps its start and its
// end around " ... ", at this length too.
inline constexpr int kMaxShownAddressLength = 120;

// `address` elided in the middle to kMaxShownAddressLength characters. A
// message box wraps text only at spaces: the halves around the ellipsis stay
// short enough for a box on a screen 1024 pixels wide.
QString shortenedAddress(const QString& address);
