/*
 * Checks how a Variant converts to numbers and text, and how it passes through the MvVariant
 * struct and back. Conversion rows carry an input, the key of a conversion, the expected text and
 * an error number, and one test body runs them through a table of lambdas. Interface rows go out
 * with toAbi, are checked for their type tag, and come back with fromAbi for comparison. Failures
 * arrive as platform::Error, with number 6 for overflow and 13 for a type mismatch.
 */
#include "platform/com/Variant.h"

#include "platform/errors/Error.h"

#include <QTest>
#include <cmath>
#include <functional>
#include <limits>

using platform::com::Variant;
// Qt Test keeps column values in QVariant, so addColumn and QFETCH need Variant to be a known
// metatype.
Q_DECLARE_METATYPE(platform::com::Variant)

class VariantTest : public QObject {
    Q_OBJECT

private slots:
    // An error of 0 means the conversion must succeed and match the expected text. Rows with
    // another number leave that text empty, because it is not compared once the conversion throws.
    void convertsLikeTheClassicRuntime_data() {
        QTest::addColumn<Variant>("input");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("error");
        QTest::newRow("empty is 0") << Variant() << "int16"
                                    << "0" << 0;
        QTest::newRow("top of int16") << Variant(std::int32_t(32767)) << "int16"
                                      << "32767" << 0;
        QTest::newRow("past int16") << Variant(std::int32_t(32768)) << "int16"
                                    << "" << 6;
        // The range applies to the rounded value: -32768.6 rounds to -32769 and overflows, while
        // -32768.4 in the next row rounds to -32768 and still fits.
        QTest::newRow("below int16") << Variant(-32768.6) << "int16"
                                     << "" << 6;
        QTest::newRow("bottom of int16") << Variant(-32768.4f) << "int16"
                                         << "-32768" << 0;
        // The two ties belong together: rounding halves up would turn 2.5 into 3, and rounding
        // them down would turn 3.5 into 3.
        QTest::newRow("half to even down") << Variant(2.5) << "int16"
                                           << "2" << 0;
        QTest::newRow("half to even up") << Variant(3.5) << "int16"
                                         << "4" << 0;
        QTest::newRow("true is -1") << Variant(true) << "int16"
                                    << "-1" << 0;
        QTest::newRow("number text") << Variant(" 42 ") << "int16"
                                     << "42" << 0;
        QTest::newRow("other text") << Variant("abc") << "int16"
                                    << "" << 13;
        QTest::newRow("empty text") << Variant("") << "int16"
                                    << "" << 13;
        // The runtime's number texts have no spelling for these.
        QTest::newRow("nan text") << Variant("nan") << "int16"
                                  << "" << 13;
        QTest::newRow("inf text") << Variant(" inf ") << "single"
                                  << "" << 13;
        QTest::newRow("minus inf text") << Variant("-inf") << "single"
                                        << "" << 13;
        QTest::newRow("not a number")
            << Variant(std::numeric_limits<double>::quiet_NaN()) << "int16"
            << "" << 6;
        QTest::newRow("past int32") << Variant(2147483648.0) << "int32"
                                    << "" << 6;
        QTest::newRow("double to single") << Variant(183.7215) << "single"
                                          << "183.7215" << 0;
        QTest::newRow("past single") << Variant(1e39) << "single"
                                     << "" << 6;
        QTest::newRow("text to single") << Variant("3.25") << "single"
                                        << "3.25" << 0;
        QTest::newRow("single as text") << Variant(1.25f) << "text"
                                        << "1.25" << 0;
        QTest::newRow("int as text") << Variant(std::int16_t(-5)) << "text"
                                     << "-5" << 0;
        QTest::newRow("bool as text") << Variant(false) << "text"
                                      << "False" << 0;
        QTest::newRow("empty as text") << Variant() << "text"
                                       << "" << 0;
    }
    void convertsLikeTheClassicRuntime() {
        QFETCH(Variant, input);
        QFETCH(QString, to);
        QFETCH(QString, expected);
        QFETCH(int, error);
        // Results are turned into text so that one expected column serves the four target types. A
        // misspelt key makes at() throw std::out_of_range, which the handler below does not catch,
        // so it cannot pass as an expected error.
        const std::map<QString, std::function<QString(const Variant&)>> conversions{
            {"int16",
             [](const Variant& v) {
                 return QString::number(v.toInt16());
             }},
            {"int32",
             [](const Variant& v) {
                 return QString::number(v.toInt32());
             }},
            {"single",
             [](const Variant& v) {
                 return QString::number(v.toSingle(), 'g', 7);
             }},
            {"text",
             [](const Variant& v) {
                 return v.toText();
             }},
        };
        try {
            const QString got = conversions.at(to)(input);
            // Reached when nothing was thrown, so a row that expects an error fails here.
            QCOMPARE(error, 0);
            QCOMPARE(got, expected);
        } catch (const platform::Error& e) {
            QCOMPARE(e.number(), error);
        }
    }

    // The accessor i4() does not convert: text that reads as a number is still a mismatch, unlike
    // with toInt16().
    void askingForTheWrongTypeIsAMismatch() {
        try {
            Variant("12").i4();
            QFAIL("no error");
        } catch (const platform::Error& e) {
            QCOMPARE(e.number(), 13);
        }
    }

    void survivesTheInterface_data() {
        QTest::addColumn<Variant>("value");
        QTest::addColumn<int>("abiType");
        QTest::newRow("empty") << Variant() << int(MV_VT_EMPTY);
        QTest::newRow("i2") << Variant(std::int16_t(-32768)) << int(MV_VT_I2);
        // The lowest int32 is written as a subtraction because 2147483648 does not fit a 32-bit
        // int.
        QTest::newRow("i4") << Variant(std::int32_t(-2147483647 - 1)) << int(MV_VT_I4);
        QTest::newRow("r4") << Variant(0.1f) << int(MV_VT_R4);
        QTest::newRow("r8") << Variant(0.1) << int(MV_VT_R8);
        QTest::newRow("true") << Variant(true) << int(MV_VT_BOOL);
        QTest::newRow("false") << Variant(false) << int(MV_VT_BOOL);
        // Empty text must keep its text type and not come back as an empty Variant.
        QTest::newRow("empty text") << Variant(QString()) << int(MV_VT_BSTR);
        // A name that was not UTF-8 reaches the text as lone surrogates.
        QTest::newRow("text") << Variant(QStringView(u"\u00E4 \U0001F3B5 \xDC80\xDCFF").toString())
                              << int(MV_VT_BSTR);
    }
    void survivesTheInterface() {
        QFETCH(Variant, value);
        QFETCH(int, abiType);
        const MvVariant abi = value.toAbi();
        QCOMPARE(int(abi.type), abiType);
        if (abiType == MV_VT_BOOL)
            QCOMPARE(abi.value.boolean, value.boolean() ? -1 : 0);
        // Length counts UTF-16 units: the mixed text has 1 + 1 + 2 + 1 + 2 = 7, the note taking a
        // surrogate pair.
        if (abiType == MV_VT_BSTR)
            QCOMPARE(qsizetype(abi.value.str.length), value.text().size());
        QCOMPARE(Variant::fromAbi(abi), value);
    }

    void refusesWhatTheInterfaceDoesNotHave() {
        MvVariant unknown{};
        unknown.type = 9; // an object reference
        MvVariant noChars{};
        noChars.type = MV_VT_BSTR;
        // Four characters are claimed with no storage behind them, so fromAbi has to refuse before
        // it reads.
        noChars.value.str = {nullptr, 4};
        for (const MvVariant& v : {unknown, noChars}) {
            try {
                Variant::fromAbi(v);
                QFAIL("no error");
            } catch (const platform::Error& e) {
                QCOMPARE(e.number(), 13);
            }
        }
        MvVariant anyTrue{};
        anyTrue.type = MV_VT_BOOL;
        // True leaves as -1, but 1 is accepted on the way in and becomes the same Variant(true).
        anyTrue.value.boolean = 1;
        QCOMPARE(Variant::fromAbi(anyTrue), Variant(true));
    }
};

QTEST_GUILESS_MAIN(VariantTest)
#include "VariantTest.moc"
