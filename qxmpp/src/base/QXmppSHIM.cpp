// SPDX-License-Identifier: LGPL-2.1-or-later

#include "QXmppSHIM.h"

#include "QXmppConstants_p.h"
#include "QXmppUtils_p.h"

#include "StringLiterals.h"

#include <QDomElement>
#include <QXmlStreamWriter>

using namespace QXmpp::Private;

// XEP-0131: Stanza Headers and Internet Metadata
const char *const ns_headers = "http://jabber.org/protocol/shim";

class QXmppSHIMPrivate : public QSharedData
{
public:
    QString messageId;
    // header name -> header value, each name once, ordered by QString's operator<
    QMap<QString, QString> headers;
};

///
/// Constructs an element with a null message id and no headers.
///
QXmppSHIM::QXmppSHIM()
    : d(new QXmppSHIMPrivate)
{
}

QXMPP_PRIVATE_DEFINE_RULE_OF_SIX(QXmppSHIM)

///
/// Returns the id of the message that the headers belong to.
///
QString QXmppSHIM::messageId() const
{
    return d->messageId;
}

///
/// Sets the id of the message that the headers belong to.
///
void QXmppSHIM::setMessageId(const QString &messageId)
{
    d->messageId = messageId;
}

///
/// Returns the header values by header name.
///
QMap<QString, QString> QXmppSHIM::headers() const
{
    return d->headers;
}

///
/// Replaces all header values.
///
void QXmppSHIM::setHeaders(const QMap<QString, QString> &headers)
{
    d->headers = headers;
}

/// \cond
void QXmppSHIM::parse(const QDomElement &element)
{
    // An element without any content leaves the headers as they are.
    if (!element.hasChildNodes()) {
        return;
    }

    const auto tagName = u"header"_s;
    QMap<QString, QString> headers;
    for (auto header = element.firstChildElement(tagName, QString());
         !header.isNull();
         header = header.nextSiblingElement(tagName, QString())) {
        // a missing name is stored as the empty name; a later header wins
        headers.insert(header.attribute(u"name"_s), header.text());
    }
    setHeaders(headers);
}

void QXmppSHIM::toXml(QXmlStreamWriter *writer) const
{
    writer->writeStartElement(QSL65("headers"));
    writer->writeDefaultNamespace(QString::fromLatin1(ns_headers));
    writer->writeAttribute(QSL65("id"), d->messageId);

    for (auto it = d->headers.cbegin(); it != d->headers.cend(); ++it) {
        writer->writeStartElement(QSL65("header"));
        writer->writeAttribute(QSL65("name"), it.key());
        writer->writeCharacters(it.value());
        writer->writeEndElement();
    }
    writer->writeEndElement();
}
/// \endcond

///
/// Returns whether the element is a headers element of
/// \xep{0131, Stanza Headers and Internet Metadata}.
///
bool QXmppSHIM::isMessageHeader(const QDomElement &element)
{
    return element.tagName() == u"headers" &&
        element.namespaceURI() == QLatin1String(ns_headers);
}
