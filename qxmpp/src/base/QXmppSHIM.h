// SPDX-License-Identifier: LGPL-2.1-or-later

#ifndef QXMPPSHIM_H
#define QXMPPSHIM_H

#include "QXmppGlobal.h"

#include <QMap>
#include <QSharedDataPointer>
#include <QString>

class QDomElement;
class QXmlStreamWriter;
class QXmppSHIMPrivate;

///
/// \brief The QXmppSHIM class represents the headers element of
/// \xep{0131, Stanza Headers and Internet Metadata}, carrying a message id
/// besides the named header values.
///
/// The message id is written as the element's "id" attribute but not read
/// back when an element is parsed.
///
class QXMPP_EXPORT QXmppSHIM
{
public:
    QXmppSHIM();

    QXMPP_PRIVATE_DECLARE_RULE_OF_SIX(QXmppSHIM)

    QString messageId() const;
    void setMessageId(const QString &messageId);

    QMap<QString, QString> headers() const;
    void setHeaders(const QMap<QString, QString> &headers);

    /// \cond
    void parse(const QDomElement &element);
    void toXml(QXmlStreamWriter *writer) const;
    /// \endcond

    static bool isMessageHeader(const QDomElement &element);

private:
    QSharedDataPointer<QXmppSHIMPrivate> d;
};

#endif  // QXMPPSHIM_H
