// The free functions beside the window: settings reads, JSON text, the dump-id
// check and the report server's address.
#include "dumpid.h"
#include "functions.h"
#include "reportserver.h"
#include "testhome.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QtTest>

// Each test function starts from empty client and reporter stores inside a temporary configuration
// home, so no test sees settings written by another.
class TestFunctions : public QObject
{
    Q_OBJECT

public:
    // QTEST_MAIN calls initMain before the application object exists, so XDG_CONFIG_HOME is set
    // before any QSettings reads it.
    static void initMain() { useTemporaryConfigHome(); }

private slots:
    void init()
    {
        // Only these two stores are cleared; the organisation-wide store is not, so a test that
        // writes to it must clear it itself.
        clearClientSettings();
        clearReportServer();
    }

    void jsonSerializeExactBytes_data();
    void jsonSerializeExactBytes();
    void jsonSerializeRoundTripsThroughAParser();
    void settingsFallBackToOrganisation();
    void settingsGroupAndDefaults();
    void dumpIdCheck_data();
    void dumpIdCheck();
    void reportEndpoint_data();
    void reportEndpoint();
    void reportServerAddressSetting();
};

void TestFunctions::jsonSerializeExactBytes_data()
{
    // Each row pairs a value with the exact bytes that json_serialize must produce for it.
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("expected");

    QVariantMap inner;
    inner.insert(QStringLiteral("b"), QStringLiteral("Gr\u00fc\u00dfe \u2713"));
    inner.insert(QStringLiteral("c"), 7);
    QVariantMap outer;
    // The list mixes a number, a string, a bool and an invalid QVariant, and the invalid QVariant
    // must come out as null.
    outer.insert(QStringLiteral("list"), QVariantList{1, QStringLiteral("x"), true, QVariant()});
    outer.insert(QStringLiteral("a"), inner);
    outer.insert(QStringLiteral("q"), QStringLiteral("say \"hi\"\\\n\t\x7f"));
    outer.insert(QStringLiteral("\u00e9"), QString::fromUtf16(u"\U0001F600"));
    QTest::newRow("nested map, non-ASCII and escapes")
        << QVariant(outer)
        << QByteArray("{ \"a\" : { \"b\" : \"Gr\\u00fc\\u00dfe \\u2713\", \"c\" : 7 }, "
                      "\"list\" : [ 1, \"x\", true, null ], "
                      "\"q\" : \"say \\\"hi\\\"\\\\\\u000a\\u0009\\u007f\", "
                      "\"\\u00e9\" : \"\\ud83d\\ude00\" }");

    QVariantMap os;
    os.insert(QStringLiteral("name"), QStringLiteral("OSX"));
    QVariantMap document;
    document.insert(QStringLiteral("os"), os);
    document.insert(QStringLiteral("mail"), QString());
    document.insert(QStringLiteral("build"), QStringLiteral("1234"));
    // "build" comes before "mail" and "os" because of key order, not insertion order, and an empty
    // QString is written as "".
    QTest::newRow("ordered by key, empty string")
        << QVariant(document)
        << QByteArray("{ \"build\" : \"1234\", \"mail\" : \"\", \"os\" : { \"name\" : \"OSX\" } }");

    QTest::newRow("control character NUL") << QVariant(QString(QChar(0)) + QStringLiteral("z"))
                                           << QByteArray("\"\\u0000z\"");
    // An empty map is written with no inner spaces, as {}.
    QTest::newRow("empty map") << QVariant(QVariantMap()) << QByteArray("{}");
}

void TestFunctions::jsonSerializeExactBytes()
{
    QFETCH(QVariant, value);
    QFETCH(QByteArray, expected);
    const QByteArray text = json_serialize(value);
    QCOMPARE(text, expected);
    // Every byte must lie between 0x20 and 0x7e, so any control or non-ASCII character left
    // unescaped fails the row.
    for (const char c : text)
        QVERIFY2(uchar(c) >= 0x20 && uchar(c) < 0x7f, "the text must be printable ASCII");
}

void TestFunctions::jsonSerializeRoundTripsThroughAParser()
{
    QVariantMap inner;
    inner.insert(QStringLiteral("name"), QStringLiteral("\u00c5ngstr\u00f6m \u65e5\u672c \U0001F600"));
    QVariantMap map;
    map.insert(QStringLiteral("k\u00eb\"y"), QStringLiteral("line1\nline2\r\\end\x01"));
    map.insert(QStringLiteral("inner"), inner);

    bool ok = false;
    // The written text must parse back to a map equal to the original, covering an escaped key,
    // control characters and a character outside the Basic Multilingual Plane.
    const QVariant parsed = json_parse(json_serialize(map), &ok);
    QVERIFY(ok);
    QCOMPARE(parsed.toMap(), map);

    // Truncated input must report failure through ok; the value it returns is not checked.
    json_parse("{ \"broken\" : ", &ok);
    QVERIFY(!ok);
}

void TestFunctions::settingsFallBackToOrganisation()
{
    {
        // A QSettings with an empty application name is the organisation-wide store, and
        // GetSettingsValue must fall back to it when the client's own store lacks the key.
        QSettings organisationWide{QString::fromLatin1(kClientOrganisation), QString()};
        organisationWide.setValue(QStringLiteral("org_only_key"), QStringLiteral("from the organisation"));
        organisationWide.sync();
    }
    QCOMPARE(GetSettingsValue(QStringLiteral("org_only_key"), QString(), QString()).toString(),
             QStringLiteral("from the organisation"));
    // Once the client's own store holds the key, its value wins over the organisation-wide one.
    setClientSetting(QStringLiteral("org_only_key"), QStringLiteral("own"));
    QCOMPARE(GetSettingsValue(QStringLiteral("org_only_key"), QString(), QString()).toString(), QStringLiteral("own"));

    QSettings organisationWide{QString::fromLatin1(kClientOrganisation), QString()};
    // init() does not clear the organisation-wide store, so the key is removed here to keep it out
    // of the later tests.
    organisationWide.clear();
}

void TestFunctions::settingsGroupAndDefaults()
{
    const QVariant absent = GetSettingsValue(QStringLiteral("app_info"), QString(), QString());
    // An absent key gives back the default and keeps its type: an empty QString stays a QString,
    // and 100 stays an Int.
    QCOMPARE(absent.metaType().id(), QMetaType::QString);
    QVERIFY(absent.toString().isEmpty());

    const QVariant edition = GetSettingsValue(QStringLiteral("edition"), 100, QString());
    QCOMPARE(edition.metaType().id(), QMetaType::Int);
    QCOMPARE(edition.toInt(), 100);

    setClientSetting(QStringLiteral("app_info"), QStringLiteral("top"));
    // The same key at top level and inside group "grp" must stay separate; the third argument
    // picks the group.
    setClientSetting(QStringLiteral("grp/app_info"), QStringLiteral("inside"));
    QCOMPARE(GetSettingsValue(QStringLiteral("app_info"), QString(), QString()).toString(), QStringLiteral("top"));
    QCOMPARE(GetSettingsValue(QStringLiteral("app_info"), QString(), QStringLiteral("grp")).toString(),
             QStringLiteral("inside"));

    // A value written with group "g2" is read back by the full key "g2/written", because QSettings
    // treats "/" as the group separator.
    SetSettingsValue(QStringLiteral("written"), 5, QStringLiteral("g2"));
    QCOMPARE(GetSettingsValue(QStringLiteral("g2/written"), QVariant(), QString()).toInt(), 5);
}

void TestFunctions::dumpIdCheck_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("accepted");
    // The accepted rows use only ASCII letters, digits, underscore and dash, never start with a
    // dash, and are at most 128 characters long.
    QTest::newRow("uuid-like") << QStringLiteral("3f2a9c1e-77b0-4d1a-9e2f-0c5b6a7d8e9f") << true;
    QTest::newRow("underscore and digits") << QStringLiteral("crash_2024_01") << true;
    QTest::newRow("128 characters") << QString(128, QLatin1Char('a')) << true;
    // 129 characters is one past the longest id that is accepted.
    QTest::newRow("129 characters") << QString(129, QLatin1Char('a')) << false;
    QTest::newRow("empty") << QString() << false;
    // Path separators, dots, quotes, spaces and line breaks are refused, and so is a non-ASCII
    // letter.
    QTest::newRow("parent folder") << QStringLiteral("../../etc/passwd") << false;
    QTest::newRow("slash") << QStringLiteral("a/b") << false;
    QTest::newRow("dot") << QStringLiteral("a.b") << false;
    QTest::newRow("quote for a header") << QStringLiteral("a\"; name=\"x") << false;
    QTest::newRow("space") << QStringLiteral("a b") << false;
    QTest::newRow("line break") << QStringLiteral("a\r\nb") << false;
    QTest::newRow("non-ASCII letter") << QStringLiteral("caf\u00e9") << false;
    // A dash may appear anywhere except first; every row with a leading dash is refused, whether
    // or not it names a Qt option such as -reverse.
    QTest::newRow("dash inside and at the end") << QStringLiteral("a-b-") << true;
    QTest::newRow("leading dash, a Qt option") << QStringLiteral("-reverse") << false;
    QTest::newRow("leading dash, no known option") << QStringLiteral("-abc") << false;
    QTest::newRow("dash alone") << QStringLiteral("-") << false;
}

void TestFunctions::dumpIdCheck()
{
    QFETCH(QString, id);
    QFETCH(bool, accepted);
    QCOMPARE(isAcceptedDumpId(id), accepted);
}

void TestFunctions::reportEndpoint_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("expected"); // empty: refused

    QTest::newRow("default https") << QString::fromLatin1(kDefaultReportServer)
                                   << QStringLiteral("https://crash-reports.invalid/dumps.json");
    // The port is kept, while the path, query and fragment are all replaced by /dumps.json.
    QTest::newRow("https with port, path and query") << QStringLiteral("https://reports.example.invalid:8443/x?y=1#z")
                                                     << QStringLiteral("https://reports.example.invalid:8443/dumps.json");
    // Plain http passes only for loopback: any 127.x.y.z address, ::1 and localhost, with the port
    // kept and the path set as for https.
    QTest::newRow("http to 127.0.0.1") << QStringLiteral("http://127.0.0.1:8080")
                                       << QStringLiteral("http://127.0.0.1:8080/dumps.json");
    QTest::newRow("http to another loopback") << QStringLiteral("http://127.3.4.5:81")
                                              << QStringLiteral("http://127.3.4.5:81/dumps.json");
    QTest::newRow("http to ::1") << QStringLiteral("http://[::1]:9000") << QStringLiteral("http://[::1]:9000/dumps.json");
    QTest::newRow("http to localhost") << QStringLiteral("http://localhost:9000")
                                       << QStringLiteral("http://localhost:9000/dumps.json");
    QTest::newRow("http to a remote host") << QStringLiteral("http://crash-reports.invalid") << QString();
    // A host name that only begins like a loopback address is refused, as are LAN addresses and
    // remote hosts.
    QTest::newRow("http to a host named like loopback") << QStringLiteral("http://127.0.0.1.example.invalid")
                                                        << QString();
    QTest::newRow("http to a LAN address") << QStringLiteral("http://192.168.1.10") << QString();
    // Schemes other than http and https, text that is not an address, and an empty string are all
    // refused.
    QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1") << QString();
    QTest::newRow("file") << QStringLiteral("file:///tmp/x") << QString();
    QTest::newRow("not an address") << QStringLiteral("just words") << QString();
    QTest::newRow("empty") << QString() << QString();
}

void TestFunctions::reportEndpoint()
{
    QFETCH(QString, address);
    QFETCH(QString, expected);
    QString refusal;
    const QUrl endpoint = ::reportEndpoint(address, &refusal);
    // A refused address must give an invalid URL and a non-empty reason; an accepted one must give
    // the exact URL and leave the reason empty.
    if (expected.isEmpty()) {
        QVERIFY(!endpoint.isValid());
        QVERIFY(!refusal.isEmpty());
    } else {
        QCOMPARE(endpoint.toString(), expected);
        QVERIFY(refusal.isEmpty());
    }
}

void TestFunctions::reportServerAddressSetting()
{
    // With nothing stored, the default server address is used.
    QCOMPARE(reportServerAddress(), QString::fromLatin1(kDefaultReportServer));
    setReportServer(QStringLiteral("https://reports.example.invalid"));
    QCOMPARE(reportServerAddress(), QStringLiteral("https://reports.example.invalid"));
    // The client's store does not steer where reports go.
    clearReportServer();
    // The key is written to the client's store after the reporter's store was cleared, and the
    // default must still come back.
    setClientSetting(QString::fromLatin1(kReportServerKey), QStringLiteral("http://evil.invalid"));
    QCOMPARE(reportServerAddress(), QString::fromLatin1(kDefaultReportServer));
}

// QTEST_MAIN calls initMain, builds the application object, then runs the slots, calling init
// before each test function.
QTEST_MAIN(TestFunctions)
#include "tst_functions.moc"
