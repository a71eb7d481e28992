/*
 * Feeds raw reply bodies and error texts to the functions that interpret them and compares the
 * results with tables. A body first goes through replyText, which settles encoding, line breaks
 * and size; firstLine, updateResultOf and hostNamesOf then work on its text. percentEncoded and
 * withoutQueries stand apart from that path: one encodes values for a request, the other strips
 * queries from descriptions. The tests share no state, so their order does not matter.
 */
#include "Failure.h"
#include "ReplyText.h"

#include <QtTest>

using namespace brimora;

class TestReplyText : public QObject {
    Q_OBJECT

private slots:
    // Qt Test finds the table of a test by its name plus _data, so both must be renamed together.
    void decodesBody_data();
    void decodesBody();
    void invalidUtf8Fails_data();
    void invalidUtf8Fails();
    void oversizedBodyFails();
    void firstLine_data();
    void firstLine();
    void updateResult_data();
    void updateResult();
    void hostNames_data();
    void hostNames();
    void tooShortForHostNames_data();
    void tooShortForHostNames();
    void percentEncoding_data();
    void percentEncoding();
    void descriptionsLoseQueries_data();
    void descriptionsLoseQueries();
};

// Each line of a decoded text ends in LF, the last one too even if the body had no break there; a
// body without any characters stays empty.
void TestReplyText::decodesBody_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");

    QTest::newRow("empty body") << QByteArray() << QString();
    QTest::newRow("one line, no break") << QByteArray("192.0.2.4") << u"192.0.2.4\n"_qs;
    QTest::newRow("LF") << QByteArray("a\nb\n") << u"a\nb\n"_qs;
    QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << u"a\nb\n"_qs;
    QTest::newRow("lone CR") << QByteArray("a\rb") << u"a\nb\n"_qs;
    // CR LF is one break only in that order. Here LF ends "a", and the CR, with no LF after it,
    // ends an empty line.
    QTest::newRow("LF CR is two breaks") << QByteArray("a\n\rb") << u"a\n\nb\n"_qs;
    QTest::newRow("empty lines stay, nothing trimmed") << QByteArray("\r\n \n\n x ") << u"\n \n\n x \n"_qs;
    // The literal is split because a hex escape takes in every hex digit that follows: \x9F and
    // "e" would become one number.
    QTest::newRow("UTF-8 without mark") << QByteArray("Gr\xC3\xBC\xC3\x9F"
                                                      "e")
                                        << u"Grüße\n"_qs;
    QTest::newRow("UTF-8 mark dropped") << QByteArray("\xEF\xBB\xBF"
                                                      "OK")
                                        << u"OK\n"_qs;
    // Only the first mark tells the encoding; a second one is text and comes out as U+FEFF.
    QTest::newRow("UTF-8 second mark kept") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF"
                                                          "OK")
                                            << u"\uFEFFOK\n"_qs;
    QTest::newRow("mark only") << QByteArray("\xEF\xBB\xBF") << QString();
    // The size is given because the text contains zero bytes, at which a plain literal would end:
    // 2 for the mark and 2 for each of the five characters make 12.
    QTest::newRow("UTF-16 LE") << QByteArray("\xFF\xFE"
                                             "a\0\xE4\0\r\0\n\0b\0",
                                             12)
                               << u"aä\nb\n"_qs;
    QTest::newRow("UTF-16 LE mark only") << QByteArray("\xFF\xFE") << QString();
    QTest::newRow("UTF-16 BE") << QByteArray("\xFE\xFF\0a\0\xE4\0\r\0b", 10) << u"aä\nb\n"_qs;
    // Not valid UTF-8, but a UTF-16 mark selects UTF-16 before any check.
    QTest::newRow("UTF-16 LE with a Latin-1 byte") << QByteArray("\xFF\xFE\xE4\0", 4) << u"ä\n"_qs;
}

void TestReplyText::decodesBody() {
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    QCOMPARE(service::replyText(body), text);
}

// A wrong byte must fail the whole body instead of turning into a replacement character. In
// "M\xE4rz", E4 opens a sequence of three bytes, but "r" cannot continue it.
void TestReplyText::invalidUtf8Fails_data() {
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("Latin-1 ä") << QByteArray("M\xE4rz");
    QTest::newRow("Latin-1 ä after a UTF-8 mark") << QByteArray("\xEF\xBB\xBFM\xE4rz");
    QTest::newRow("cut sequence at the end") << QByteArray("abc\xC3");
    QTest::newRow("overlong slash") << QByteArray("\xC0\xAF");
    QTest::newRow("encoded surrogate") << QByteArray("\xED\xA0\x80");
}

void TestReplyText::invalidUtf8Fails() {
    QFETCH(QByteArray, body);
    try {
        service::replyText(body);
        QFAIL("invalid UTF-8 was decoded");
    } catch (const Failure &failure) {
        QCOMPARE(failure.message(), u"Keine Zuordnung für Unicode-Zeichen in der Multibyte-Zielcodeseite vorhanden"_qs);
    }
}

void TestReplyText::oversizedBodyFails() {
    // The limit counts the bytes of the body and includes the limit itself. The text is one longer
    // because the single line gets its LF; one more byte in the body is refused.
    QCOMPARE(service::replyText(QByteArray(service::MaxReplyBytes, 'a')).size(), service::MaxReplyBytes + 1);
    try {
        service::replyText(QByteArray(service::MaxReplyBytes + 1, 'a'));
        QFAIL("an oversized body was read");
    } catch (const Failure &failure) {
        QCOMPARE(failure.message(), service::oversizedReplyMessage());
    }
}

// hasLine tells an empty first line from no line at all: a body beginning with CR LF has a first
// line, which is empty, while an empty body has none.
void TestReplyText::firstLine_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("hasLine");
    QTest::addColumn<QString>("line");

    QTest::newRow("address alone") << QByteArray("203.0.113.7") << true << u"203.0.113.7"_qs;
    QTest::newRow("address and more lines") << QByteArray("203.0.113.7\r\nsecond\nthird") << true << u"203.0.113.7"_qs;
    QTest::newRow("no check that it is an address") << QByteArray(" hello ") << true << u" hello "_qs;
    QTest::newRow("begins with CR LF") << QByteArray("\r\n203.0.113.7") << true << QString();
    QTest::newRow("empty body") << QByteArray() << false << QString();
    QTest::newRow("mark only") << QByteArray("\xEF\xBB\xBF") << false << QString();
}

void TestReplyText::firstLine() {
    QFETCH(QByteArray, body);
    QFETCH(bool, hasLine);
    QFETCH(QString, line);
    const std::optional<QString> first = service::firstLine(service::replyText(body));
    QCOMPARE(first.has_value(), hasLine);
    if (hasLine)
        QCOMPARE(*first, line);
}

// A success is reduced to a bare "OK"; anything else comes back unchanged, line break included. OK
// counts only in capitals and with no letter or digit next to it.
void TestReplyText::updateResult_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("result");

    const auto succeeds = [](const char *name, const QString &text) {
        QTest::newRow(name) << text << u"OK"_qs;
    };
    const auto fails = [](const char *name, const QString &text) {
        QTest::newRow(name) << text << text;
    };

    succeeds("OK", u"OK\n"_qs);
    succeeds("OK without break", u"OK"_qs);
    succeeds("Update OK", u"Update OK\n"_qs);
    succeeds("OK with full stop", u"OK.\n"_qs);
    succeeds("sentence ending in OK", u"Die Aktualisierung war OK\n"_qs);
    succeeds("OK on the third line", u"Status\n----\nOK\n"_qs);
    // The search must go on after a rejected match: the OK at index 1 follows an N, the one at
    // index 4 stands alone.
    succeeds("NOK before a word of its own", u"NOK OK\n"_qs);
    succeeds("between punctuation", u"[OK]\n"_qs);
    fails("NOK", u"NOK\n"_qs);
    fails("BROKEN", u"BROKEN\n"_qs);
    fails("TOKEN", u"TOKEN\n"_qs);
    fails("OK followed by a digit", u"OK2\n"_qs);
    fails("OK after an umlaut", u"ÄOK\n"_qs);
    // U+1D400 takes two UTF-16 units. The unit next to OK is only half a surrogate pair and no
    // letter by itself, so the pair has to be joined before it is judged.
    fails("OK after a letter outside the BMP", u"\U0001D400OK\n"_qs);
    fails("OK before a letter outside the BMP", u"OK\U0001D400\n"_qs);
    // Each OK spoils the other: the first is followed by a letter, the second preceded by one.
    fails("OKOK", u"OKOK\n"_qs);
    fails("lower case", u"ok\n"_qs);
    fails("empty", QString());
    fails("404 page", u"<html><body>404 Not Found</body></html>\n"_qs);
}

void TestReplyText::updateResult() {
    QFETCH(QString, text);
    QFETCH(QString, result);
    QCOMPARE(service::updateResultOf(text), result);
}

// The first two lines are a heading and never count as names; every later line is a name, even an
// empty one.
void TestReplyText::hostNames_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("hosts");

    QTest::newRow("worked example") << QByteArray("Hosts<br>-<br>alpha<br>beta")
                                    << QStringList{u"alpha"_qs, u"beta"_qs};
    // The last <br> ends "beta", and the LF added by replyText ends one more, empty line. In the
    // plain-line row below, the final CR LF is itself that end, so no name is added.
    QTest::newRow("trailing <br> gives an empty name")
        << QByteArray("Hosts<br>-<br>alpha<br>beta<br>") << QStringList{u"alpha"_qs, u"beta"_qs, QString()};
    QTest::newRow("plain lines") << QByteArray("Hosts\r\n-\r\nalpha\r\n\r\nbeta\r\n")
                                 << QStringList{u"alpha"_qs, QString(), u"beta"_qs};
    // Without a split at <BR> the first line is "Hosts<BR>-<BR>alpha" and the second "x"; both are
    // dropped and "y" remains.
    QTest::newRow("<BR> in capitals stays") << QByteArray("Hosts<BR>-<BR>alpha\nx\ny") << QStringList{u"y"_qs};
    // The shortest body that still gives a list: with its LF the text has five characters. "abc"
    // has four and gives no list at all, which is not the same as an empty one.
    QTest::newRow("four characters: a list, empty") << QByteArray("abcd") << QStringList();
    QTest::newRow("two lines only") << QByteArray("Hosts<br>-") << QStringList();
}

void TestReplyText::hostNames() {
    QFETCH(QByteArray, body);
    QFETCH(QStringList, hosts);
    // Compared as an optional, so that an empty list and a missing one stay different results.
    QCOMPARE(service::hostNamesOf(service::replyText(body)), std::optional(hosts));
}

void TestReplyText::tooShortForHostNames_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("three characters") << QByteArray("abc");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("a byte order mark only") << QByteArray("\xEF\xBB\xBF");
}

void TestReplyText::tooShortForHostNames() {
    QFETCH(QByteArray, body);
    QCOMPARE(service::hostNamesOf(service::replyText(body)), std::nullopt);
}

// Encoding goes byte by byte over the UTF-8 form: "ä" gives two escapes, U+1F600 four. A space
// becomes %20 and not "+", and a "+" is escaped itself.
void TestReplyText::percentEncoding_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("encoded");

    QTest::newRow("empty") << QString() << QByteArray();
    QTest::newRow("unreserved stay") << u"AZaz09-._~"_qs << QByteArray("AZaz09-._~");
    QTest::newRow("delimiters") << u" &=+#%?/"_qs << QByteArray("%20%26%3D%2B%23%25%3F%2F");
    QTest::newRow("sub-delimiters") << u"!*'(),;:@$"_qs << QByteArray("%21%2A%27%28%29%2C%3B%3A%40%24");
    QTest::newRow("umlaut as UTF-8, upper-case hex") << u"ä"_qs << QByteArray("%C3%A4");
    QTest::newRow("outside Latin-1 kept") << u"€\U0001F600"_qs << QByteArray("%E2%82%AC%F0%9F%98%80");
    QTest::newRow("control characters") << u"\t\n"_qs << QByteArray("%09%0A");
}

void TestReplyText::percentEncoding() {
    QFETCH(QString, value);
    QFETCH(QByteArray, encoded);
    QCOMPARE(service::percentEncoded(value), encoded);
}

void TestReplyText::descriptionsLoseQueries_data() {
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("cleaned");

    const QString encoded = u"https://dienst.example/update.php?user=max&password=Ge%20heim%26x&host=h"_qs;
    QTest::newRow("no address") << u"Connection refused"_qs << u"Connection refused"_qs;
    QTest::newRow("request address")
        << u"Error transferring %1 - server replied: Not Found"_qs.arg(encoded)
        << u"Error transferring https://dienst.example/update.php - server replied: Not Found"_qs;
    // The decoded password contains a space and an &, so no general pattern could tell where it
    // ends; the query of the known address has to be found in its decoded form as well.
    QTest::newRow("decoded query alone") << u"bad query user=max&password=Ge heim&x&host=h!"_qs << u"bad query !"_qs;
    // This query is not that of the request, so it must be recognised by the shape of the address
    // alone.
    QTest::newRow("another address") << u"Redirect to http://elsewhere.example/p?password=Ge%20heim refused"_qs
                                     << u"Redirect to http://elsewhere.example/p refused"_qs;
}

void TestReplyText::descriptionsLoseQueries() {
    QFETCH(QString, description);
    QFETCH(QString, cleaned);
    const QUrl url =
        QUrl::fromEncoded("https://dienst.example/update.php?user=max&password=Ge%20heim%26x&host=h", QUrl::StrictMode);
    const QString result = service::withoutQueries(description, url);
    QCOMPARE(result, cleaned);
    // "heim" occurs in the password both encoded and decoded, so this one check catches a
    // remainder of either form.
    QVERIFY(!result.contains(u"heim"_qs));
}

QTEST_GUILESS_MAIN(TestReplyText)
#include "tst_replytext.moc"
