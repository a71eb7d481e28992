/*
 * Checks how a password becomes hex text and back: scramble adds 3 to each UTF-16 code unit and
 * writes it as two uppercase hex digits, unscramble takes the pairs and subtracts 3. Each data
 * slot feeds its rows to the slot named like it without the suffix. Saving is strict and throws
 * for a character two digits cannot hold, while reading takes malformed text and still returns a
 * result, down to the digit rules of hexToInt.
 */
#include "Failure.h"
#include "Scrambler.h"

#include <QRegularExpression>
#include <QTest>

using namespace brimora;
using namespace Qt::StringLiterals;

class TestScrambler : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void scrambledForm_data() {
        QTest::addColumn<QString>("clear");
        QTest::addColumn<QString>("scrambled");

        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("one letter") << u"A"_s << u"44"_s;
        QTest::newRow("leading zero digit") << QString(QChar(0x01)) << u"04"_s;
        // ü is 0xFC, and 0xFC + 3 = 0xFF is the last value two digits can hold.
        QTest::newRow("largest that fits") << u"ü"_s << u"FF"_s;
        // The blank, 0x20, gives 23 and ö, 0xF6, gives F9.
        QTest::newRow("mixed") << u"Pass wörd"_s << u"53647676237AF97567"_s;
    }
    void scrambledForm() {
        QFETCH(QString, clear);
        QFETCH(QString, scrambled);
        QCOMPARE(scramble(clear), scrambled);
    }

    void roundTrip_data() {
        QTest::addColumn<QString>("clear");
        QString printable;
        for (char16_t c = 0x20; c <= 0x7E; ++c)
            printable += QChar(c);
        QString controls;
        // Starting at 0 puts a NUL inside the text, so a length taken from a terminator would fail
        // the size check.
        for (char16_t c = 0; c < 0x20; ++c)
            controls += QChar(c);

        QTest::newRow("empty") << QString();
        QTest::newRow("printable ascii") << printable;
        QTest::newRow("control characters") << controls;
        QTest::newRow("umlauts and sharp s") << u"äöüÄÖÜß"_s;
        QTest::newRow("latin-1 up to the limit") << u"¡¿éñ¼ü"_s;
    }
    void roundTrip() {
        QFETCH(QString, clear);
        const QString scrambled = scramble(clear);
        QCOMPARE(scrambled.size(), clear.size() * 2);
        QVERIFY(QRegularExpression(u"^[0-9A-F]*$"_s).match(scrambled).hasMatch());
        // The fixed message keeps the clear text out of the test output.
        QVERIFY2(brimora::unscramble(scrambled) == clear, "the password did not read back as saved");
    }

    void refusedCharacters_data() {
        QTest::addColumn<QString>("clear");
        // ý is 0xFD, and 0xFD + 3 = 0x100 would need a third digit.
        QTest::newRow("first above the limit") << u"abcý"_s;
        QTest::newRow("y with diaeresis") << u"ÿ"_s;
        QTest::newRow("euro sign") << u"50€uro"_s;
        QTest::newRow("surrogate pair") << u"x\U0001F600"_s;
    }
    void refusedCharacters() {
        QFETCH(QString, clear);
        try {
            scramble(clear);
            QFAIL("a password that cannot read back was scrambled");
        } catch (const Failure &failure) {
            QCOMPARE(failure.message(), u"Das Passwort enthält Zeichen, die nicht gespeichert werden können."_s);
            QVERIFY(!failure.message().contains(clear));
        }
    }

    void unscramble_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("clear");

        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("single code unit ignored") << u"4"_s << QString();
        // 44 and 45 give 0x41 and 0x42; the single 4 left over is dropped.
        QTest::newRow("odd length loses last") << u"44454"_s << u"AB"_s;
        QTest::newRow("lowercase digits") << u"6a"_s << u"g"_s;
        QTest::newRow("pair equal to offset") << u"03"_s << QString(QChar(0x0000));
        // 2 - 3 wraps around in 16 bits to 0xFFFF.
        QTest::newRow("pair below offset") << u"02"_s << QString(QChar(0xFFFF));
        QTest::newRow("zero pair") << u"00"_s << QString(QChar(0xFFFD));
        // G counts as 0, so the pair is 0 * 16 + 4 = 4, less 3.
        QTest::newRow("non-hex code unit counts zero") << u"G4"_s << QString(QChar(0x0001));
    }
    void unscramble() {
        QFETCH(QString, stored);
        QFETCH(QString, clear);
        // The slot hides the function of the same name, so the namespace has to be spelled out.
        QVERIFY(brimora::unscramble(stored) == clear);
    }

    void hexToInt_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");

        QTest::newRow("empty") << QString() << 0;
        QTest::newRow("two digits") << u"1E"_s << 30;
        QTest::newRow("lowercase") << u"ff"_s << 255;
        QTest::newRow("largest positive") << u"7FFFFFFF"_s << 2147483647;
        QTest::newRow("wraps to smallest") << u"80000000"_s << int(-2147483647 - 1);
        QTest::newRow("all bits") << u"FFFFFFFF"_s << -1;
        // Each digit shifts the value by four bits, so the leading 1 leaves the 32 bits.
        QTest::newRow("ninth digit shifts out") << u"123456789"_s << 0x23456789;
        QTest::newRow("non-hex alone") << u"G"_s << 0;
        QTest::newRow("non-hex still shifts") << u"1G"_s << 16;
        QTest::newRow("non-ascii") << u"ü1"_s << 1;
    }
    void hexToInt() {
        QFETCH(QString, text);
        QFETCH(int, value);
        QCOMPARE(brimora::hexToInt(text), value);
    }
};

QTEST_GUILESS_MAIN(TestScrambler)
#include "tst_scrambler.moc"
