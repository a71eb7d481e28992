/*
 * These tests fix the rules IniStore keeps between a settings file and its memory: decoding,
 * lookup of sections and keys, number parsing, and the exact bytes that commit() leaves behind. A
 * typical test puts raw bytes at m_path, builds a store on that path, reads or writes through it,
 * and then compares values or the file itself. The path is shared by the tests, and init() clears
 * it first, so a test starts without a settings file. Functions ending in _data supply the rows
 * for the test of the same name. Expected files are spelled out byte for byte, so a change to the
 * output format has to be made here too.
 */
#include "Failure.h"
#include "IniStore.h"
#include "TestFiles.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using brimora::IniStore;
using namespace Qt::StringLiterals;

namespace {

// Encodes text with a leading byte order mark, for input and expected output alike. encode()
// returns a lazy object that refers to the encoder, and the QByteArray return type makes it
// convert while the encoder still lives; an auto return type would leave it dangling.
QByteArray utf16(const QString &text, QStringConverter::Encoding encoding) {
    QStringEncoder encoder(encoding, QStringConverter::Flag::WriteBom);
    return encoder.encode(text);
}

} // namespace

class TestIniStore : public QObject {
    Q_OBJECT

private:
    // One directory serves the whole run, so anything a test leaves beside m_path is still there
    // for the next one.
    QTemporaryDir m_dir;
    QString m_path;

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row. If m_path is a
    // symbolic link, remove() takes away the link and not its target, so a test that makes other
    // files must clear them itself.
    void init() {
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("Settings.cfg"));
        QFile::remove(m_path);
    }

    // A plain literal streams into a row as a QString, so the bytes column needs its explicit
    // QByteArray. An expected "DEFAULT" means that the lookup found no value and gave back the
    // fallback readString() passes in.
    void readString_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");

        QTest::newRow("utf-8 without mark") << QByteArray("[Brimora]\nName=J\xC3\xBCrgen\n") << "Name" << u"Jürgen"_s;
        QTest::newRow("utf-8 with mark") << QByteArray("\xEF\xBB\xBF[Brimora]\nName=J\xC3\xBCrgen\n") << "Name"
                                         << u"Jürgen"_s;
        QTest::newRow("utf-16 le with mark")
            << utf16(u"[Brimora]\r\nName=Jürgen\r\n"_s, QStringConverter::Utf16LE) << "Name" << u"Jürgen"_s;
        QTest::newRow("utf-16 be with mark")
            << utf16(u"[Brimora]\nName=Jürgen\n"_s, QStringConverter::Utf16BE) << "Name" << u"Jürgen"_s;
        QTest::newRow("crlf") << QByteArray("[Brimora]\r\nA=1\r\nName=x\r\n") << "Name"
                              << "x";
        // A lone carriage return ends a line as well; otherwise the whole file would be one line
        // and Name would not be found.
        QTest::newRow("cr only") << QByteArray("[Brimora]\rA=1\rName=x\r") << "Name"
                                 << "x";
        QTest::newRow("no final line end") << QByteArray("[Brimora]\nName=x") << "Name"
                                           << "x";
        QTest::newRow("comment is no entry") << QByteArray("[Brimora]\n;Name=x\n") << "Name"
                                             << "DEFAULT";
        QTest::newRow("comment and blank lines between") << QByteArray("[Brimora]\n\n; note\n   \nName=x\n") << "Name"
                                                         << "x";
        QTest::newRow("section in other case") << QByteArray("[bRIMORA]\nName=x\n") << "Name"
                                               << "x";
        QTest::newRow("key in other case") << QByteArray("[Brimora]\nnAME=x\n") << "Name"
                                           << "x";
        // The two keys differ in case and still count as duplicates, so the later value is the one
        // read.
        QTest::newRow("last duplicate wins") << QByteArray("[Brimora]\nName=first\nname=second\n") << "Name"
                                             << "second";
        // The first equals sign splits the line; the others belong to the value.
        QTest::newRow("equals inside value") << QByteArray("[Brimora]\nName=a=b==c\n") << "Name"
                                             << "a=b==c";
        // Trimming takes off blanks, tabs and control characters such as \x01 at both ends, but
        // the blank between the two words stays.
        QTest::newRow("blanks and controls around key and value")
            << QByteArray("[Brimora]\n \t Name \t=  two words \x01\n") << "Name"
            << "two words";
        QTest::newRow("blanks inside header") << QByteArray("  [ Brimora\t]  \nName=x\n") << "Name"
                                              << "x";
        // A key with an equals sign and nothing after it has a value, the empty string. Compare
        // the row "entry without equals", where the key has no value and the fallback applies.
        QTest::newRow("empty value is not the default") << QByteArray("[Brimora]\nName=\n") << "Name"
                                                        << "";
        QTest::newRow("missing key") << QByteArray("[Brimora]\nOther=x\n") << "Name"
                                     << "DEFAULT";
        QTest::newRow("entry without equals") << QByteArray("[Brimora]\nName\n") << "Name"
                                              << "DEFAULT";
        QTest::newRow("no Brimora section") << QByteArray("[Other]\nName=x\n") << "Name"
                                            << "DEFAULT";
        QTest::newRow("lines before first header dropped") << QByteArray("Name=x\n[Brimora]\n") << "Name"
                                                           << "DEFAULT";
        QTest::newRow("key of another section") << QByteArray("[Brimora]\n[Other]\nName=x\n") << "Name"
                                                << "DEFAULT";
        // The second [BRIMORA] adds to the first section instead of replacing it, so Name is still
        // x, and the y under [Other] does not leak in.
        QTest::newRow("repeated header continues section")
            << QByteArray("[Brimora]\nName=x\n[Other]\nName=y\n[BRIMORA]\nA=1\n") << "Name"
            << "x";
        QTest::newRow("empty file") << QByteArray() << "Name"
                                    << "DEFAULT";
        QTest::newRow("mark only") << QByteArray("\xEF\xBB\xBF") << "Name"
                                   << "DEFAULT";
    }
    void readString() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        QVERIFY(writeFile(m_path, bytes));
        const IniStore store(m_path);
        QCOMPARE(store.readString(QStringLiteral("Brimora"), key, QStringLiteral("DEFAULT")), expected);
    }

    // A missing file acts as an empty store, and commit() without a write before it must not
    // create one.
    void missingFileReadsDefaultsAndCreatesNothing() {
        IniStore store(m_path);
        QCOMPARE(store.readString(QStringLiteral("Brimora"), QStringLiteral("Name"), QStringLiteral("d")), u"d"_s);
        QCOMPARE(store.readInteger(QStringLiteral("Brimora"), QStringLiteral("N"), 5), 5);
        store.commit();
        QVERIFY(!QFile::exists(m_path));
    }

    // 0xC3 opens a two-byte sequence that "(" cannot continue, 0xFF occurs nowhere in UTF-8, and
    // \xE2\x82 is two thirds of a three-byte sequence cut off by the end of the file.
    void invalidText_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("broken utf-8 without mark") << QByteArray("[Brimora]\nName=\xC3(\n");
        QTest::newRow("broken utf-8 with mark") << QByteArray("\xEF\xBB\xBF[Brimora]\nName=\xFF\n");
        QTest::newRow("truncated utf-8 sequence") << QByteArray("[Brimora]\nName=\xE2\x82");
        // The length is given because the literal holds a null byte, where QByteArray would
        // otherwise stop. The five bytes are the mark, one whole code unit and half of another.
        QTest::newRow("odd utf-16 length") << QByteArray("\xFF\xFE[\0B", 5);
    }
    void invalidText() {
        QFETCH(QByteArray, bytes);
        QVERIFY(writeFile(m_path, bytes));
        try {
            // The constructor itself reads and decodes, so building the store has to throw. QFAIL
            // does not raise a brimora::Failure, so the catch below cannot mistake it for the
            // expected error.
            IniStore store(m_path);
            QFAIL("invalid text was accepted");
        } catch (const brimora::Failure &failure) {
            QVERIFY(failure.message().contains(m_path));
        }
    }

    // In rows with valid set to false the 0 is a filler that parseInteger() does not compare.
    void parseInteger_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("value");

        QTest::newRow("decimal") << "30" << true << 30;
        QTest::newRow("zero") << "0" << true << 0;
        QTest::newRow("leading zeros") << "007" << true << 7;
        QTest::newRow("plus") << "+5" << true << 5;
        QTest::newRow("minus") << "-5" << true << -5;
        QTest::newRow("leading spaces") << "  42" << true << 42;
        QTest::newRow("0x") << "0x1E" << true << 30;
        QTest::newRow("0X") << "0X1e" << true << 30;
        QTest::newRow("dollar") << "$1E" << true << 30;
        QTest::newRow("x") << "x1E" << true << 30;
        QTest::newRow("X") << "X1e" << true << 30;
        // The sign comes before the prefix: minus, then $10, which is 16, gives -16.
        QTest::newRow("signed hex") << "-$10" << true << -16;
        // Hex digits may fill all 32 bits and are read as a bit pattern, so $FFFFFFFF is -1,
        // although the decimal 2147483648 is already out of range. $100000000 needs a 33rd bit and
        // is refused.
        QTest::newRow("hex all bits") << "$FFFFFFFF" << true << -1;
        QTest::newRow("largest") << "2147483647" << true << 2147483647;
        // Written as a subtraction because 2147483648 does not fit an int, so negating it would
        // not be an int expression.
        QTest::newRow("smallest") << "-2147483648" << true << int(-2147483647 - 1);
        QTest::newRow("above range") << "2147483648" << false << 0;
        QTest::newRow("below range") << "-2147483649" << false << 0;
        QTest::newRow("far above range") << "99999999999999999999999" << false << 0;
        QTest::newRow("hex beyond 32 bits") << "$100000000" << false << 0;
        QTest::newRow("empty") << "" << false << 0;
        QTest::newRow("spaces only") << "   " << false << 0;
        QTest::newRow("letters") << "abc" << false << 0;
        QTest::newRow("trailing junk") << "12a" << false << 0;
        // Blanks are accepted in front but not behind. A value read from a file has lost its outer
        // blanks before it gets here.
        QTest::newRow("trailing space") << "12 " << false << 0;
        QTest::newRow("sign only") << "-" << false << 0;
        QTest::newRow("space after sign") << "- 5" << false << 0;
        QTest::newRow("two signs") << "+-5" << false << 0;
        QTest::newRow("prefix only") << "0x" << false << 0;
        QTest::newRow("dollar only") << "$" << false << 0;
        QTest::newRow("hex digit without prefix") << "1E" << false << 0;
        QTest::newRow("non-hex after prefix") << "$1G" << false << 0;
        QTest::newRow("decimal point") << "1.5" << false << 0;
        // U+0663 is a digit by its Unicode class, so a check with QChar::isDigit() would let it
        // through; the parser takes ASCII digits.
        QTest::newRow("non-ascii digit") << u"\u0663"_s << false << 0;
    }
    void parseInteger() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(int, value);
        const std::optional<qint32> parsed = IniStore::parseInteger(text);
        QCOMPARE(parsed.has_value(), valid);
        // An empty optional must not be dereferenced, so the value is looked at in valid rows
        // alone.
        if (valid)
            QCOMPARE(*parsed, value);
    }

    // The default of 1 differs from the stored 30, so the first check proves a real read. After it
    // come unparsable text, an empty value, a key without equals, a missing key and a missing
    // section, which all give the default.
    void readIntegerFallsBackToDefault() {
        QVERIFY(writeFile(m_path, "[Brimora]\nHex=$1E\nText=abc\nEmpty=\nBare\n"));
        const IniStore store(m_path);
        const QString s = QStringLiteral("Brimora");
        QCOMPARE(store.readInteger(s, QStringLiteral("Hex"), 1), 30);
        QCOMPARE(store.readInteger(s, QStringLiteral("Text"), 1), 1);
        QCOMPARE(store.readInteger(s, QStringLiteral("Empty"), 1), 1);
        QCOMPARE(store.readInteger(s, QStringLiteral("Bare"), 1), 1);
        QCOMPARE(store.readInteger(s, QStringLiteral("Missing"), 1), 1);
        QCOMPARE(store.readInteger(QStringLiteral("Nowhere"), QStringLiteral("Hex"), 1), 1);
    }

    // A new file is UTF-8 with a mark, uses plain line feeds, keeps the order of the writes and
    // closes each section with a blank line. A null QString is written as an empty value, so Leer
    // keeps its equals sign.
    void writeFromScratchIsByteExact() {
        IniStore store(m_path);
        store.writeString(QStringLiteral("Brimora"), QStringLiteral("Name"), QStringLiteral("Jürgen"));
        store.writeInteger(QStringLiteral("Brimora"), QStringLiteral("N"), -12);
        store.writeString(QStringLiteral("Zwei"), QStringLiteral("Leer"), QString());
        store.commit();
        QCOMPARE(fileBytes(m_path),
                 QByteArray("\xEF\xBB\xBF[Brimora]\nName=J\xC3\xBCrgen\nN=-12\n\n[Zwei]\nLeer=\n\n"));
    }

    // A write normalizes the whole file: comments, lines before the first header, carriage returns
    // and blanks around the equals sign go, while the order and the spelling of headers and keys
    // stay.
    void rewriteKeepsOrderAndLetters() {
        QVERIFY(writeFile(m_path, "; header comment\r\n"
                                  "stray=line\r\n"
                                  "[Vorne]\r\n"
                                  "  A = 1  \r\n"
                                  "Bare\r\n"
                                  "\r\n"
                                  "[bRIMORA]\r\n"
                                  "; comment\r\n"
                                  "NAME=old\r\n"
                                  "Mitte=m\r\n"
                                  "name=older\r\n"
                                  "[Hinten]\r\n"
                                  "Z=26\r\n"));
        IniStore store(m_path);
        // Both NAME and name match; the write goes to the later one, so name=older becomes
        // name=new and NAME=old is left alone.
        store.writeString(QStringLiteral("Brimora"), QStringLiteral("Name"), QStringLiteral("new"));
        store.writeString(QStringLiteral("Brimora"), QStringLiteral("Neu"), QStringLiteral("a=b"));
        // Bare had no value until now. The write gives it one in place, under the spelling from
        // the file and not the one passed in.
        store.writeString(QStringLiteral("vorne"), QStringLiteral("bare"), QStringLiteral("now"));
        // An unknown section goes to the end of the file, just as the unknown key Neu goes to the
        // end of its section.
        store.writeInteger(QStringLiteral("Angefügt"), QStringLiteral("I"), 7);
        store.commit();
        QCOMPARE(fileBytes(m_path), QByteArray("\xEF\xBB\xBF"
                                               "[Vorne]\n"
                                               "A=1\n"
                                               "Bare=now\n"
                                               "\n"
                                               "[bRIMORA]\n"
                                               "NAME=old\n"
                                               "Mitte=m\n"
                                               "name=new\n"
                                               "Neu=a=b\n"
                                               "\n"
                                               "[Hinten]\n"
                                               "Z=26\n"
                                               "\n"
                                               "[Angef\xC3\xBCgt]\n"
                                               "I=7\n"
                                               "\n"));
    }

    // Bare must not turn into "Bare=", since the next read would then find an empty value instead
    // of falling back to the default. serialize() gives the text without a byte order mark; the
    // mark appears in the bytes that commit() writes.
    void entryWithoutValueIsWrittenAlone() {
        QVERIFY(writeFile(m_path, "[Brimora]\nBare\nA=1\n"));
        IniStore store(m_path);
        store.writeString(QStringLiteral("Brimora"), QStringLiteral("A"), QStringLiteral("2"));
        QCOMPARE(store.serialize(), u"[Brimora]\nBare\nA=2\n\n"_s);
    }

    // The store finds sections and keys through a hash of lookupKey(); the rule stays the one of
    // QString::compare(…, Qt::CaseInsensitive). Code points, alone and after a letter, against their case
    // variants, and the odd cases of lone surrogates and of letters that fold to more than one.
    void lookupKeyFollowsCaseInsensitiveCompare() {
        // Tests both directions at once: equal keys for texts that compare as different fail just
        // as different keys for equal texts do.
        const auto agree = [](const QString &a, const QString &b) {
            return (IniStore::lookupKey(a) == IniStore::lookupKey(b)) == (a.compare(b, Qt::CaseInsensitive) == 0);
        };
        const auto text = [](char32_t code) {
            return QString::fromUcs4(&code, 1);
        };
        qsizetype pairsChecked = 0;
        // Letters with case live in the first two planes; of the others, every 97th serves.
        for (char32_t code = 0; code <= QChar::LastValidCodePoint; code += code < 0x20000 ? 1 : 97) {
            const QString alone = text(code);
            // The QChar functions map one code point to one, while QString::toUpper() may yield
            // several, as with ß and SS. Both kinds are needed to catch a key that folds too much
            // or too little.
            QStringList variants{text(QChar::toUpper(code)),
                                 text(QChar::toLower(code)),
                                 text(QChar::toTitleCase(code)),
                                 text(QChar::toCaseFolded(code)),
                                 alone.toUpper(),
                                 alone.toCaseFolded()};
            variants.removeDuplicates();
            for (const QString &variant : std::as_const(variants)) {
                // The second check puts k and K in front, so a folding that treats only the first
                // character properly is caught too.
                if (!agree(alone, variant) || !agree(u"k"_s + alone, u"K"_s + variant))
                    QFAIL(qPrintable(u"U+%1 against %2"_s.arg(qulonglong(code), 4, 16, QChar(u'0')).arg(variant)));
                ++pairsChecked;
            }
        }
        // The first two planes alone give 0x20000 code points with at least one variant each, and
        // the thinned-out rest adds more. A loop that ends early therefore cannot pass unnoticed.
        QVERIFY(pairsChecked > 0x20000);

        const QStringList odd = {u"ß"_s,
                                 u"ẞ"_s,
                                 u"ss"_s,
                                 u"SS"_s,
                                 u"ſ"_s,
                                 u"s"_s,
                                 u"K"_s,
                                 u"k"_s,
                                 u"\u212A"_s,
                                 u"\U00010400"_s,
                                 u"\U00010428"_s,
                                 u"\xD801"_s,
                                 u"\xDC00"_s,
                                 u"\xDC28"_s,
                                 u"\xD801\xD801\xDC00"_s,
                                 u"\xDC00\xD801"_s,
                                 u"\xD801x"_s,
                                 u"\xD801X"_s,
                                 u"İ"_s,
                                 u"i̇"_s,
                                 u"ı"_s,
                                 u"I"_s,
                                 u"i"_s,
                                 u"ǅ"_s,
                                 u"Ǆ"_s,
                                 u"ǆ"_s,
                                 QString()};
        // Runs through both orders of each pair and each text against itself.
        for (const QString &a : odd) {
            for (const QString &b : odd)
                QVERIFY2(agree(a, b), qPrintable(a + u" / "_s + b));
        }
    }

    // Lookups go through a hash: a file full of sections reads in a moment, and repeated headers and
    // keys keep their rules (a repeated header continues the first section, the last key counts, a write
    // goes to the last key). No timing is asserted; the guard only turns a hang into a failure.
    void manySectionsKeepTheRules() {
        // A section takes 17 bytes plus twice the digits of its number, so 2,700 of them make
        // 65,280 bytes, and the tail adds 87. Changing this count or the texts moves the total,
        // which the size check below holds within 2,000 bytes of the limit.
        constexpr int sections = 2700;
        QByteArray bytes;
        // Nachtrag stands under the repeated [ABSCHNITT0] at the very end of the input, yet
        // belongs to the first section. The loop therefore skips number 0 when it builds the
        // expected text.
        QByteArray expected("[Abschnitt0]\nk=0\nNachtrag=spät\n\n");
        for (int i = 0; i < sections; ++i) {
            const QByteArray number = QByteArray::number(i);
            if (i > 0) {
                bytes += "[Abschnitt" + number + "]\r\nk=" + number + "\r\n";
                expected += "[Abschnitt" + number + "]\nk=" + number + "\n\n";
            } else {
                bytes += "[Abschnitt0]\r\nk=0\r\n";
            }
        }
        bytes += "[brimora]\r\nName=erst\r\nNAME=zuletzt\r\n[ABSCHNITT0]\r\nNachtrag=sp\xC3\xA4t\r\n"
                 "[Brimora]\r\nWeiter=1\r\n";
        // The two Brimora headers merge under the first spelling. Name=erst stays, the last
        // duplicate takes the new value, Weiter follows from the second header, and the added key
        // and section come last.
        expected += "[brimora]\nName=erst\nNAME=neu\nWeiter=1\nNeu=n\n\n[Angef\xC3\xBCgt]\nA=1\n\n";
        // As many as the size limit lets in.
        QVERIFY(bytes.size() <= brimora::MaxSettingsFileBytes && bytes.size() > brimora::MaxSettingsFileBytes - 2000);
        QVERIFY(writeFile(m_path, bytes));

        QElapsedTimer guard;
        guard.start();
        IniStore store(m_path);
        QCOMPARE(store.readString(u"Brimora"_s, u"name"_s, QString()), u"zuletzt"_s);
        QCOMPARE(store.readString(u"abschnitt0"_s, u"NACHTRAG"_s, QString()), u"spät"_s);
        // Samples sections 0, 997 and 1994; the last one, 2699, gets its own check because the
        // step misses it. The default of -1 occurs in no section, so a failed lookup cannot look
        // like a hit.
        for (int i = 0; i < sections; i += 997)
            QCOMPARE(store.readInteger(u"Abschnitt%1"_s.arg(i), u"K"_s, -1), i);
        QCOMPARE(store.readInteger(u"Abschnitt%1"_s.arg(sections - 1), u"k"_s, -1), sections - 1);
        // Numbering starts at 0, so section 2700 is the first that does not exist.
        QCOMPARE(store.readString(u"Abschnitt%1"_s.arg(sections), u"k"_s, u"fehlt"_s), u"fehlt"_s);

        store.writeString(u"BRIMORA"_s, u"name"_s, u"neu"_s);
        store.writeString(u"Brimora"_s, u"Neu"_s, u"n"_s);
        store.writeInteger(u"Angefügt"_s, u"A"_s, 1);
        store.commit();
        QCOMPARE(fileBytes(m_path), "\xEF\xBB\xBF" + expected);
        // Reads the saved file with a fresh store, so the value comes from disk and not from the
        // memory of the store that wrote it.
        QCOMPARE(IniStore(m_path).readString(u"brimora"_s, u"NAME"_s, QString()), u"neu"_s);
        QVERIFY2(guard.elapsed() < 60000, "reading and writing 2,700 sections took a minute");
    }

    void utf16StaysUtf16_data() {
        QTest::addColumn<int>("encoding");
        QTest::newRow("little endian") << int(QStringConverter::Utf16LE);
        QTest::newRow("big endian") << int(QStringConverter::Utf16BE);
    }
    // The file keeps its encoding, byte order and mark when it is rewritten, while line ends still
    // become plain line feeds as in a UTF-8 file.
    void utf16StaysUtf16() {
        QFETCH(int, encoding);
        const auto enc = QStringConverter::Encoding(encoding);
        QVERIFY(writeFile(m_path, utf16(u"[Brimora]\r\nName=ß\r\n"_s, enc)));
        IniStore store(m_path);
        store.writeString(QStringLiteral("Brimora"), QStringLiteral("Host"), QStringLiteral("h"));
        store.commit();
        QCOMPARE(fileBytes(m_path), utf16(u"[Brimora]\nName=ß\nHost=h\n\n"_s, enc));
    }

    // commit() saves through the owner-only writer (tst_savetarget has its cases): a link stays a link
    // and its target gets the text, owner-only. A refused save keeps the writes for the next commit().
    void commitAfterRefusalWritesThroughLink() {
        const QString target = m_dir.filePath(u"ziel.cfg"_s);
        // init() clears m_path but not this target, and mkfifo() fails if something already has
        // the name.
        QFile::remove(target);
        QVERIFY(QFile::link(target, m_path));
        // A named pipe at the target is not an ordinary file, which makes the first commit()
        // refuse.
        QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
        IniStore store(m_path);
        store.writeString(u"Brimora"_s, u"Name"_s, u"x"_s);
        QCOMPARE(failureOf([&] { store.commit(); }),
                 u"Die Einstellungsdatei %1 wird nicht überschrieben: ihr Verknüpfungsziel %2 ist keine "
                 u"gewöhnliche Datei."_s.arg(m_path, target));

        QVERIFY(QFile::remove(target));
        QVERIFY(writeFile(target, "alt"));
        // Group and others may read the target at first, so the permission check below shows that
        // saving narrowed the rights and did not merely keep them.
        QVERIFY(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadGroup | QFileDevice::ReadOther));
        // Nothing is written to the store again after the refusal; Name=x in the target shows that
        // the pending write survived.
        store.commit();
        QCOMPARE(fileBytes(target), QByteArray("\xEF\xBB\xBF[Brimora]\nName=x\n\n"));
        // QFileInfo also reports the rights of the current user as separate flags. They are masked
        // out so that the comparison covers owner, group and others.
        QCOMPARE(QFileInfo(target).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QVERIFY(QFileInfo(m_path).isSymLink());
    }

    // The input has carriage returns, a comment and loose blanks, all of which a rewrite would
    // change, so equal bytes show that commit() did not save.
    void readOnlyUseLeavesFileUntouched() {
        const QByteArray bytes("[Brimora]\r\n; comment\r\nName = x \r\n");
        QVERIFY(writeFile(m_path, bytes));
        // Moved three days back, the time would jump visibly on any save; with a fresh file a
        // quick rewrite could fall on the same timestamp.
        const QDateTime past = QDateTime::currentDateTimeUtc().addDays(-3);
        {
            QFile file(m_path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(past, QFileDevice::FileModificationTime));
        }
        // Read back from the file instead of using past, because a file system may store the time
        // more coarsely. The block above has closed the file by then.
        const QDateTime before = QFileInfo(m_path).lastModified();

        IniStore store(m_path);
        QCOMPARE(store.readString(QStringLiteral("Brimora"), QStringLiteral("Name"), QString()), u"x"_s);
        store.commit();

        QCOMPARE(fileBytes(m_path), bytes);
        QCOMPARE(QFileInfo(m_path).lastModified(), before);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestIniStore)
#include "tst_inistore.moc"
