// A client program of libQXmppQt6: it puts a headers element on a message,
// writes the stanza, reads it back and prints the element it got. It also
// compares a configuration's credentials, whose header needs C++20.
#include <QXmppConfiguration.h>
#include <QXmppCredentials.h>
#include <QXmppMessage.h>
#include <QXmppSHIM.h>

#include <QBuffer>
#include <QDomDocument>
#include <QXmlStreamWriter>

#include <cstdio>

int main()
{
    const QXmppConfiguration configuration;
    if (configuration.credentials() != QXmppCredentials(configuration.credentials())) {
        std::fprintf(stderr, "a copy of the credentials differs from them\n");
        return 1;
    }

    QXmppSHIM shim;
    shim.setMessageId(QStringLiteral("m-1"));
    shim.setHeaders({{QStringLiteral("Topic"), QStringLiteral("build")},
                     {QStringLiteral("Priority"), QStringLiteral("urgent")}});
    QXmppMessage sent(QStringLiteral("a@example.invalid"), QStringLiteral("b@example.invalid"),
                      QStringLiteral("hello"));
    sent.setShim(shim);

    QBuffer stanza;
    stanza.open(QIODevice::WriteOnly);
    QXmlStreamWriter writer(&stanza);
    sent.toXml(&writer);

    QDomDocument document;
    if (!document.setContent(stanza.data(), true)) {
        std::fprintf(stderr, "the written stanza is not XML: %s\n", stanza.data().constData());
        return 1;
    }
    QXmppMessage received;
    received.parse(document.documentElement());
    if (!received.shim()) {
        std::fprintf(stderr, "no headers element read back from %s\n", stanza.data().constData());
        return 1;
    }

    const QMap<QString, QString> headers = received.shim()->headers();
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        std::printf("header %s=%s\n", qPrintable(it.key()), qPrintable(it.value()));
    return headers == shim.headers() ? 0 : 1;
}
