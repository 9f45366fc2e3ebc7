// SPDX-License-Identifier: LGPL-2.1-or-later

// The headers element (XEP-0131, with a message id) as the message stanza reads
// and writes it, and the client's discovery feature for it.

#include "QXmppClient.h"
#include "QXmppConstants_p.h"
#include "QXmppDiscoveryIq.h"
#include "QXmppDiscoveryManager.h"
#include "QXmppMessage.h"
#include "QXmppSHIM.h"

#include <optional>

#include <QBuffer>
#include <QDomDocument>
#include <QTest>
#include <QXmlStreamWriter>

using namespace Qt::Literals::StringLiterals;
using Headers = QMap<QString, QString>;

namespace {

// The shim namespace is spelled out here rather than taken from ns_headers, so that
// discoveryFeatureListedOnceLast can check the library constant against it.
const QString shimNs = QStringLiteral("http://jabber.org/protocol/shim");

// Parses with namespace processing on, so namespaceURI() of the elements is filled in; invalid XML
// only logs a warning, and the caller then gets a null element.
QDomElement xmlToDom(const QByteArray &xml)
{
    QDomDocument doc;
    QString error;
    if (!doc.setContent(xml, true, &error)) {
        qWarning() << "invalid XML in test:" << error;
    }
    return doc.documentElement();
}

// Parses a whole message stanza; the SCE mode defaults to SceAll, under which the headers element
// is recognised (see sceModeOnParse).
QXmppMessage parseMessage(const QByteArray &xml, QXmpp::SceMode mode = QXmpp::SceAll)
{
    QXmppMessage message;
    message.parse(xmlToDom(xml), mode);
    return message;
}

// Writes the stanza into a memory buffer without writeStartDocument, so the bytes hold no XML
// declaration and can be compared with the tables' fragments.
QByteArray writeMessage(const QXmppMessage &message, QXmpp::SceMode mode = QXmpp::SceAll)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QXmlStreamWriter writer(&buffer);
    message.toXml(&writer, mode);
    return buffer.data();
}

// Same as writeMessage, for the headers element alone.
QByteArray writeShim(const QXmppSHIM &shim)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QXmlStreamWriter writer(&buffer);
    shim.toXml(&writer);
    return buffer.data();
}

// the tables write attributes in single quotes for readability
QByteArray doubleQuoted(QByteArray xml)
{
    // QXmlStreamWriter puts attribute values in double quotes; every single quote is replaced, so
    // a table's text must not contain an apostrophe of its own.
    xml.replace('\'', '"');
    return xml;
}

QXmppSHIM makeShim(const QString &messageId, const Headers &headers)
{
    QXmppSHIM shim;
    shim.setMessageId(messageId);
    shim.setHeaders(headers);
    return shim;
}

}  // namespace

// Each *_data slot fills a table of named rows, and QtTest runs the slot of the same name once per
// row, reading the columns back with QFETCH.
class tst_QXmppSHIM : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parseAndWrite_data();
    void parseAndWrite();
    void sceModeOnParse_data();
    void sceModeOnParse();
    void sceModeOnWrite_data();
    void sceModeOnWrite();
    void isMessageHeader_data();
    void isMessageHeader();
    void parseWithoutChildNodesKeepsHeaders();
    void messageIdIsWrittenNotRead();
    void parseWithoutHeadersKeepsElement();
    void copiedMessageGetsOwnElement();
    void copiedElementDetaches();
    void setShimEmptyRemovesElement();
    void discoveryFeatureListedOnceLast();
};

void tst_QXmppSHIM::parseAndWrite_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<bool>("hasShim");
    QTest::addColumn<Headers>("headers");
    QTest::addColumn<int>("unknownCount");
    QTest::addColumn<QByteArray>("written");

    // A message without the element gets no shim and is written back unchanged.
    QTest::newRow("no headers element")
        << QByteArray("<message id='m1' to='a@example.org' type='chat'><body>hi</body></message>")
        << false << Headers() << 0
        << QByteArray("<message id='m1' to='a@example.org' type='chat'><body>hi</body></message>");

    // The id attribute is not read, so it is written back empty, and the headers come out in the
    // map's key order, a before b, not in the document's order.
    QTest::newRow("two headers in reverse order with an id")
        << QByteArray("<message id='m1' to='a@example.org' type='chat'>"
                      "<headers xmlns='http://jabber.org/protocol/shim' id='x'>"
                      "<header name='b'>2</header><header name='a'>1</header>"
                      "</headers></message>")
        << true << Headers { { u"a"_s, u"1"_s }, { u"b"_s, u"2"_s } } << 0
        << QByteArray("<message id='m1' to='a@example.org' type='chat'>"
                      "<headers xmlns='http://jabber.org/protocol/shim' id=''>"
                      "<header name='a'>1</header><header name='b'>2</header>"
                      "</headers></message>");

    // parse returns early here, yet the message still holds an element, one with no headers.
    QTest::newRow("element without children")
        << QByteArray("<message type='chat'><headers xmlns='http://jabber.org/protocol/shim'/></message>")
        << true << Headers() << 0
        << QByteArray("<message type='chat'><headers xmlns='http://jabber.org/protocol/shim' id=''/></message>");

    // Text is a child node, so parse runs and replaces the headers with an empty map, as no header
    // elements are found.
    QTest::newRow("text only")
        << QByteArray("<message type='chat'><headers xmlns='http://jabber.org/protocol/shim'>just text</headers></message>")
        << true << Headers() << 0
        << QByteArray("<message type='chat'><headers xmlns='http://jabber.org/protocol/shim' id=''/></message>");

    // attribute() gives a null string for the missing name and an empty one for name=''; QMap
    // treats both as one key, so the second value replaces the first, and the key is written as
    // name=''.
    QTest::newRow("missing and empty name")
        << QByteArray("<message type='chat'><headers xmlns='http://jabber.org/protocol/shim'>"
                      "<header>first</header><header name=''>second</header>"
                      "</headers></message>")
        << true << Headers { { QString(), u"second"_s } } << 0
        << QByteArray("<message type='chat'><headers xmlns='http://jabber.org/protocol/shim' id=''>"
                      "<header name=''>second</header></headers></message>");

    // QMap::insert overwrites, so of two headers with one name only the later value is kept.
    QTest::newRow("same name twice")
        << QByteArray("<message type='chat'><headers xmlns='http://jabber.org/protocol/shim'>"
                      "<header name='n'>old</header><header name='n'>new</header>"
                      "</headers></message>")
        << true << Headers { { u"n"_s, u"new"_s } } << 0
        << QByteArray("<message type='chat'><headers xmlns='http://jabber.org/protocol/shim' id=''>"
                      "<header name='n'>new</header></headers></message>");

    // Only direct header children are walked through firstChildElement/nextSiblingElement, so the
    // header inside group, the note, the comment and the loose text are all skipped.
    QTest::newRow("other children and nested headers ignored")
        << QByteArray("<message type='chat'><headers xmlns='http://jabber.org/protocol/shim'>"
                      "<note>skip</note><group><header name='deep'>skip</header></group>"
                      "<!-- a comment -->loose text<header name='k'>v</header>"
                      "</headers></message>")
        << true << Headers { { u"k"_s, u"v"_s } } << 0
        << QByteArray("<message type='chat'><headers xmlns='http://jabber.org/protocol/shim' id=''>"
                      "<header name='k'>v</header></headers></message>");

    // The child lookup passes a null namespace, and the row expects a header child from any
    // namespace to be read; it is written back in the shim namespace.
    QTest::newRow("header in a foreign namespace read")
        << QByteArray("<message type='chat'><headers xmlns='http://jabber.org/protocol/shim'>"
                      "<header xmlns='urn:example:other' name='f'>1</header>"
                      "</headers></message>")
        << true << Headers { { u"f"_s, u"1"_s } } << 0
        << QByteArray("<message type='chat'><headers xmlns='http://jabber.org/protocol/shim' id=''>"
                      "<header name='f'>1</header></headers></message>");

    // Entities are resolved on parse and the writer escapes & and < again on output; > in the text
    // comes back as &gt; as the row expects, and the non-ASCII character goes out as UTF-8.
    QTest::newRow("markup in names and values escaped")
        << QByteArray("<message type='chat'><headers xmlns='http://jabber.org/protocol/shim'>"
                      "<header name='a&amp;b&lt;c'>&lt;x&gt; &amp; \xc3\xbc</header>"
                      "</headers></message>")
        << true << Headers { { u"a&b<c"_s, u"<x> & \u00fc"_s } } << 0
        << QByteArray("<message type='chat'><headers xmlns='http://jabber.org/protocol/shim' id=''>"
                      "<header name='a&amp;b&lt;c'>&lt;x&gt; &amp; \xc3\xbc</header></headers></message>");

    // isMessageHeader compares the namespace, so this element is no shim and is kept as one
    // unknown extension, written back as it came.
    QTest::newRow("headers in another namespace kept unknown")
        << QByteArray("<message type='chat'><headers xmlns='urn:example:other'>"
                      "<header name='a'>1</header></headers></message>")
        << false << Headers() << 1
        << QByteArray("<message type='chat'><headers xmlns='urn:example:other'>"
                      "<header name='a'>1</header></headers></message>");

    // The namespace alone is not enough: the tag name must be headers.
    QTest::newRow("other element in the headers namespace kept unknown")
        << QByteArray("<message type='chat'><header xmlns='http://jabber.org/protocol/shim' name='a'>1</header></message>")
        << false << Headers() << 1
        << QByteArray("<message type='chat'><header xmlns='http://jabber.org/protocol/shim' name='a'>1</header></message>");

    // The row expects each recognised element to replace the earlier one, leaving only the last
    // one's headers.
    QTest::newRow("two headers elements: the later wins")
        << QByteArray("<message type='chat'>"
                      "<headers xmlns='http://jabber.org/protocol/shim'><header name='a'>1</header></headers>"
                      "<headers xmlns='http://jabber.org/protocol/shim'><header name='b'>2</header></headers>"
                      "</message>")
        << true << Headers { { u"b"_s, u"2"_s } } << 0
        << QByteArray("<message type='chat'><headers xmlns='http://jabber.org/protocol/shim' id=''>"
                      "<header name='b'>2</header></headers></message>");

    // The written order is the message writer's own, not the input's: hints, body, reactions,
    // fallback, then the headers element, with the unknown x element last; x is the only unknown,
    // hence the count of 1.
    QTest::newRow("written after known elements, before unknown ones")
        << QByteArray("<message type='chat'>"
                      "<x xmlns='urn:example:unknown'/>"
                      "<headers xmlns='http://jabber.org/protocol/shim'><header name='a'>1</header></headers>"
                      "<fallback xmlns='urn:xmpp:fallback:0' for='urn:xmpp:reply:0'/>"
                      "<reactions xmlns='urn:xmpp:reactions:0' id='r1'><reaction>+</reaction></reactions>"
                      "<body>hi</body>"
                      "<no-store xmlns='urn:xmpp:hints'/>"
                      "</message>")
        << true << Headers { { u"a"_s, u"1"_s } } << 1
        << QByteArray("<message type='chat'>"
                      "<no-store xmlns='urn:xmpp:hints'/>"
                      "<body>hi</body>"
                      "<reactions xmlns='urn:xmpp:reactions:0' id='r1'><reaction>+</reaction></reactions>"
                      "<fallback xmlns='urn:xmpp:fallback:0' for='urn:xmpp:reply:0'/>"
                      "<headers xmlns='http://jabber.org/protocol/shim' id=''><header name='a'>1</header></headers>"
                      "<x xmlns='urn:example:unknown'/>"
                      "</message>");
}

void tst_QXmppSHIM::parseAndWrite()
{
    QFETCH(QByteArray, xml);
    QFETCH(bool, hasShim);
    QFETCH(Headers, headers);
    QFETCH(int, unknownCount);
    QFETCH(QByteArray, written);

    const QXmppMessage message = parseMessage(xml);
    const auto shim = message.shim();
    QCOMPARE(shim.has_value(), hasShim);
    if (shim) {
        QCOMPARE(shim->headers(), headers);
        // parse never reads the id attribute, so even the row with id='x' leaves the id null.
        QVERIFY(shim->messageId().isNull());
    }
    QCOMPARE(message.extensions().size(), unknownCount);
    QCOMPARE(writeMessage(message), doubleQuoted(written));
}

void tst_QXmppSHIM::sceModeOnParse_data()
{
    QTest::addColumn<QXmpp::SceMode>("mode");
    QTest::addColumn<bool>("recognised");

    QTest::newRow("all") << QXmpp::SceAll << true;
    // Under ScePublic the headers element is not taken as shim and stays an unknown extension;
    // SceAll and SceSensitive both recognise it.
    QTest::newRow("public") << QXmpp::ScePublic << false;
    QTest::newRow("sensitive") << QXmpp::SceSensitive << true;
}

void tst_QXmppSHIM::sceModeOnParse()
{
    QFETCH(QXmpp::SceMode, mode);
    QFETCH(bool, recognised);

    const QXmppMessage message = parseMessage(
        "<message type='chat'><headers xmlns='http://jabber.org/protocol/shim'>"
        "<header name='a'>1</header></headers></message>",
        mode);

    QCOMPARE(message.shim().has_value(), recognised);
    const auto unknown = message.extensions();
    QCOMPARE(unknown.size(), recognised ? 0 : 1);
    if (!recognised) {
        // The unknown element keeps its tag, and its namespace shows up as an xmlns attribute.
        QCOMPARE(unknown.first().tagName(), u"headers"_s);
        QCOMPARE(unknown.first().attribute(u"xmlns"_s), shimNs);
    }
}

void tst_QXmppSHIM::sceModeOnWrite_data()
{
    QTest::addColumn<QXmpp::SceMode>("mode");
    QTest::addColumn<QByteArray>("written");

    const QByteArray headers =
        "<headers xmlns='http://jabber.org/protocol/shim' id='m9'><header name='k'>v</header></headers>";
    QTest::newRow("all")
        << QXmpp::SceAll << "<message type='chat'><body>b</body>" + headers + "</message>";
    // ScePublic leaves out both the body and the headers element, so the message is written empty.
    QTest::newRow("public")
        << QXmpp::ScePublic << QByteArray("<message type='chat'/>");
    QTest::newRow("sensitive")
        << QXmpp::SceSensitive << "<message type='chat'><body>b</body>" + headers + "</message>";
}

void tst_QXmppSHIM::sceModeOnWrite()
{
    QFETCH(QXmpp::SceMode, mode);
    QFETCH(QByteArray, written);

    QXmppMessage message;
    message.setBody(u"b"_s);
    message.setShim(makeShim(u"m9"_s, { { u"k"_s, u"v"_s } }));

    QCOMPARE(writeMessage(message, mode), doubleQuoted(written));
}

void tst_QXmppSHIM::isMessageHeader_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<bool>("expected");

    // isMessageHeader compares tag name and namespace as exact, case-sensitive strings, so each
    // variant below the first is rejected.
    QTest::newRow("headers element") << QByteArray("<headers xmlns='http://jabber.org/protocol/shim'/>") << true;
    QTest::newRow("tag name case") << QByteArray("<Headers xmlns='http://jabber.org/protocol/shim'/>") << false;
    QTest::newRow("namespace case") << QByteArray("<headers xmlns='http://jabber.org/protocol/SHIM'/>") << false;
    QTest::newRow("namespace with trailing slash") << QByteArray("<headers xmlns='http://jabber.org/protocol/shim/'/>") << false;
    QTest::newRow("no namespace") << QByteArray("<headers/>") << false;
    QTest::newRow("header element") << QByteArray("<header xmlns='http://jabber.org/protocol/shim'/>") << false;
}

void tst_QXmppSHIM::isMessageHeader()
{
    QFETCH(QByteArray, xml);
    QFETCH(bool, expected);

    QCOMPARE(QXmppSHIM::isMessageHeader(xmlToDom(xml)), expected);
}

void tst_QXmppSHIM::parseWithoutChildNodesKeepsHeaders()
{
    const Headers before { { u"a"_s, u"1"_s } };

    QXmppSHIM shim = makeShim(u"id"_s, before);
    // An element without child nodes makes parse return before it touches the headers.
    shim.parse(xmlToDom("<headers xmlns='http://jabber.org/protocol/shim'/>"));
    QCOMPARE(shim.headers(), before);

    // any child node, even text, makes the parse replace the headers
    shim.parse(xmlToDom("<headers xmlns='http://jabber.org/protocol/shim'>text</headers>"));
    QCOMPARE(shim.headers(), Headers());
    // parse never touches the message id.
    QCOMPARE(shim.messageId(), u"id"_s);
}

void tst_QXmppSHIM::messageIdIsWrittenNotRead()
{
    // An id holding <, & and a double quote shows how the attribute value is escaped.
    QXmppSHIM shim = makeShim(u"a<b&\"c"_s, { { u"k"_s, u"v"_s } });
    const QByteArray written = writeShim(shim);
    QCOMPARE(written, doubleQuoted("<headers xmlns='http://jabber.org/protocol/shim' id='a&lt;b&amp;&quot;c'>"
                                   "<header name='k'>v</header></headers>"));

    QXmppSHIM reread;
    reread.parse(xmlToDom(written));
    // A fresh element's id is null and parse leaves it so, while the headers survive the round
    // trip.
    QVERIFY(reread.messageId().isNull());
    QCOMPARE(reread.headers(), shim.headers());

    // a null id is written as an empty attribute
    QCOMPARE(writeShim(QXmppSHIM()), doubleQuoted("<headers xmlns='http://jabber.org/protocol/shim' id=''/>"));
}

void tst_QXmppSHIM::parseWithoutHeadersKeepsElement()
{
    QXmppMessage message;
    message.setShim(makeShim(u"m"_s, { { u"a"_s, u"1"_s } }));
    // The test expects a message parsed without a headers element to keep the shim it already
    // held, id included.
    message.parse(xmlToDom("<message type='chat'><body>hi</body></message>"));

    QVERIFY(message.shim().has_value());
    QCOMPARE(message.shim()->headers(), (Headers { { u"a"_s, u"1"_s } }));
    QCOMPARE(message.shim()->messageId(), u"m"_s);
}

void tst_QXmppSHIM::copiedMessageGetsOwnElement()
{
    QXmppMessage original;
    original.setShim(makeShim(u"m1"_s, { { u"a"_s, u"1"_s } }));

    // Setting a new element on the copy must leave the original's element unchanged.
    QXmppMessage copy = original;
    copy.setShim(makeShim(u"m2"_s, { { u"b"_s, u"2"_s } }));

    QCOMPARE(original.shim()->messageId(), u"m1"_s);
    QCOMPARE(original.shim()->headers(), (Headers { { u"a"_s, u"1"_s } }));
    QCOMPARE(copy.shim()->messageId(), u"m2"_s);
    QCOMPARE(copy.shim()->headers(), (Headers { { u"b"_s, u"2"_s } }));
}

void tst_QXmppSHIM::copiedElementDetaches()
{
    const QXmppSHIM original = makeShim(u"m1"_s, { { u"a"_s, u"1"_s } });

    // QSharedDataPointer shares the data on copy and detaches on the first setter, so the changes
    // to copy and assigned leave original alone.
    QXmppSHIM copy = original;
    copy.setMessageId(u"m2"_s);
    QXmppSHIM assigned;
    assigned = original;
    assigned.setHeaders({ { u"b"_s, u"2"_s } });

    QCOMPARE(original.messageId(), u"m1"_s);
    QCOMPARE(original.headers(), (Headers { { u"a"_s, u"1"_s } }));
    QCOMPARE(copy.messageId(), u"m2"_s);
    // Only the id of copy was set, so its headers still equal the original's.
    QCOMPARE(copy.headers(), original.headers());
    QCOMPARE(assigned.messageId(), u"m1"_s);
    QCOMPARE(assigned.headers(), (Headers { { u"b"_s, u"2"_s } }));

    // a moved element carries the data on; the source is only assigned to again
    QXmppSHIM moved = std::move(copy);
    QCOMPARE(moved.messageId(), u"m2"_s);
    copy = original;
    QCOMPARE(copy.messageId(), u"m1"_s);
}

void tst_QXmppSHIM::setShimEmptyRemovesElement()
{
    QXmppMessage message = parseMessage(
        "<message type='chat'><headers xmlns='http://jabber.org/protocol/shim'>"
        "<header name='a'>1</header></headers></message>");
    QVERIFY(message.shim().has_value());

    // std::nullopt drops the element, and nothing of it is written afterwards.
    message.setShim(std::nullopt);
    QVERIFY(!message.shim().has_value());
    QCOMPARE(writeMessage(message), doubleQuoted("<message type='chat'/>"));
}

void tst_QXmppSHIM::discoveryFeatureListedOnceLast()
{
    // The client is made with NoExtensions and then gets a discovery manager, whose capabilities()
    // supplies the feature list.
    QXmppClient client(QXmppClient::NoExtensions);
    auto *discovery = client.addNewExtension<QXmppDiscoveryManager>();
    const QStringList features = discovery->capabilities().features();

    // The library's constant must equal the namespace the tests use.
    QCOMPARE(QString::fromLatin1(ns_headers), shimNs);
    QCOMPARE(features.count(shimNs), 1);
    // the client's own features come first: ns_headers is its 17th and last,
    // right after the reactions namespace, ahead of the extensions' features
    const auto index = features.indexOf(shimNs);
    QCOMPARE(index, 16);
    QCOMPARE(features.at(index - 1), u"urn:xmpp:reactions:0"_s);
    QVERIFY(features.size() > index + 1);
    // The feature right after the headers namespace is the disco#info one, so ns_headers closes
    // the client's own list.
    QCOMPARE(features.at(index + 1), u"http://jabber.org/protocol/disco#info"_s);
}

// QTEST_MAIN builds the application object and runs the class's private test slots.
QTEST_MAIN(tst_QXmppSHIM)
#include "tst_qxmppshim.moc"
