/*
 * Decides where crash reports are uploaded and whether an address may receive them. The configured
 * address comes from this reporter's own settings. reportEndpoint and redirectRefusal apply the
 * same transport rule: https to any host, or http only to a loopback host. Refusal messages show
 * the offending address through shortenedAddress.
 */
#include "reportserver.h"

#include "functions.h"

#include <QHostAddress>
#include <QSettings>

QString reportServerAddress()
{
    QSettings settings(QString::fromLatin1(kClientOrganisation), QString::fromLatin1(kReporterSettingsApplication));
    // Only this application's own settings count, not organisation-wide or system fallbacks.
    settings.setFallbacksEnabled(false);
    return settings.value(QString::fromLatin1(kReportServerKey), QString::fromLatin1(kDefaultReportServer)).toString();
}

namespace {

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

// https (Qt checks the certificate), or plain http to this machine only.
bool isAcceptedTransport(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && isLoopbackHost(url.host());
}

QUrl refused(QString* refusal, const QString& why)
{
    if (refusal)
        *refusal = why;
    return QUrl();
}

} // namespace

QString shortenedAddress(const QString& address)
{
    if (address.size() <= kMaxShownAddressLength)
        return address;
    // " ... " between the halves; no surrogate pair is cut in two.
    const QString ellipsis = QStringLiteral(" ... ");
    // With a limit of 120 and a 5-character ellipsis, tail is 57 and head is 58; a high surrogate
    // at index 57 drops head to 57, giving at most 119 characters.
    int tail = int(kMaxShownAddressLength - ellipsis.size()) / 2;
    int head = int(kMaxShownAddressLength - ellipsis.size()) - tail;
    if (address.at(head - 1).isHighSurrogate())
        --head;
    if (address.at(address.size() - tail).isLowSurrogate())
        --tail;
    return address.left(head) + ellipsis + address.right(tail);
}

QUrl reportEndpoint(const QString& serverAddress, QString* refusal)
{
    // An address without a scheme, such as "crash.example", parses with no host and is refused.
    const QUrl server(serverAddress.trimmed(), QUrl::StrictMode);
    if (!server.isValid() || server.host().isEmpty())
        return refused(refusal, QStringLiteral("Crash report server address is not valid: %1")
                                    .arg(shortenedAddress(serverAddress)));

    if (!isAcceptedTransport(server))
        return refused(refusal, QStringLiteral("Crash report server address must use https: %1")
                                    .arg(shortenedAddress(serverAddress)));

    // Only the scheme, host and port are carried over; any path, query or user info in the setting
    // is dropped.
    QUrl endpoint;
    endpoint.setScheme(server.scheme().toLower());
    endpoint.setHost(server.host());
    endpoint.setPort(server.port());
    endpoint.setPath(QString::fromLatin1(kReportPath));
    if (refusal)
        refusal->clear();
    return endpoint;
}

QString redirectRefusal(const QUrl& target)
{
    if (target.isValid() && !target.host().isEmpty() && isAcceptedTransport(target))
        return QString();
    return QStringLiteral("Crash report server redirects to an address that does not use https: %1")
        .arg(shortenedAddress(target.toDisplayString()));
}
