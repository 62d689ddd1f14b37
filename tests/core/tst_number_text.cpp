// SPDX-License-Identifier: MIT
// The program's one number reading and its number texts.

#include <QLocale>
#include <QTest>
#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include "core/field_text.h"
#include "core/number_text.h"
#include "core/tone_image.h"

using namespace tonvara;

// Needed to use std::string as a column type in the tables below.
Q_DECLARE_METATYPE(std::string)

namespace {
constexpr double Inf = std::numeric_limits<double>::infinity();
}

// Most tests pair a table with a slot that runs once per row. They call plain functions on text
// and numbers, with no widget involved. The locale is the only process-wide state touched, and the
// test that changes it puts it back.
class TestNumberText : public QObject {
    Q_OBJECT

private slots:
    void acceptedTexts_data()
    {
        QTest::addColumn<std::string>("text");
        QTest::addColumn<double>("expected");
        QTest::newRow("whole number") << std::string("1000") << 1000.0;
        QTest::newRow("fraction") << std::string("440.25") << 440.25;
        QTest::newRow("blanks around") << std::string("  63 ") << 63.0;
        // Control characters are trimmed like blanks, at both ends of the text.
        QTest::newRow("control characters around") << std::string("\t\r\n180\x1f") << 180.0;
        QTest::newRow("plus sign") << std::string("+5") << 5.0;
        QTest::newRow("minus sign") << std::string("-5") << -5.0;
        QTest::newRow("exponent") << std::string("1e3") << 1000.0;
        QTest::newRow("capital exponent with sign") << std::string("2.5E-1") << 0.25;
        QTest::newRow("exponent with plus") << std::string("4e+2") << 400.0;
        QTest::newRow("leading point") << std::string(".5") << 0.5;
        QTest::newRow("trailing point") << std::string("5.") << 5.0;
        QTest::newRow("zero") << std::string("0") << 0.0;
        QTest::newRow("two decimals") << std::string("127.00") << 127.0;
        // Too large a number is still a number: it reads as infinity and is not refused, so
        // callers must be ready for a value that is not finite.
        QTest::newRow("huge exponent overflows to infinity") << std::string("1e400") << Inf;
        QTest::newRow("negative overflow") << std::string("-1e400") << -Inf;
        // The exponent itself would overflow an integer of any built-in size, so it cannot simply
        // be parsed into one.
        QTest::newRow("exponent beyond any integer")
            << std::string("1e99999999999999999999") << Inf;
        QTest::newRow("tiny value underflows to zero") << std::string("1e-400") << 0.0;
        // The mantissa matters as well: 0.1e310 is 1e309, just above the largest double of about
        // 1.8e308.
        QTest::newRow("fraction with a huge exponent overflows") << std::string("0.1e310") << Inf;
        // 1000e-330 is 1e-327, below the smallest positive double of about 4.9e-324.
        QTest::newRow("whole digits with a tiny exponent underflow")
            << std::string("1000e-330") << 0.0;
        // The counterpart of the overflow rows: an exponent of 309 looks too large, but the
        // leading zeros bring the value down to 1e305. Overflow cannot be judged from the exponent
        // alone.
        QTest::newRow("zeros before a huge exponent") << std::string("0.0001e309") << 1e305;
        // 255 characters is the longest text accepted. The refused table has the same case with
        // 256.
        QTest::newRow("255 characters") << ("1" + std::string(254, '0')) << 1e254;
        // The limit counts only what is left after trimming: this text has 261 characters, 6 of
        // them blanks.
        QTest::newRow("255 characters inside blanks")
            << ("   " + std::string(255, '7') + "   ") << std::stod(std::string(255, '7'));
    }

    void acceptedTexts()
    {
        QFETCH(std::string, text);
        QFETCH(double, expected);
        const auto value = tryTextToNumber(text);
        QVERIFY(value.has_value());
        QCOMPARE(*value, expected);
        // Zero and minus zero compare as equal, so the sign is checked separately.
        QCOMPARE(std::signbit(*value), std::signbit(expected));
        // The throwing variant must give the same value as the one that returns an optional.
        QCOMPARE(textToNumber(text), expected);
    }

    void refusedTexts_data()
    {
        QTest::addColumn<std::string>("text");
        QTest::newRow("empty") << std::string();
        QTest::newRow("blanks only") << std::string("   ");
        QTest::newRow("comma as decimal point") << std::string("1,5");
        // Refused outright, as reading it as 1000 or as 1 would both be guesses.
        QTest::newRow("grouping comma") << std::string("1,000");
        QTest::newRow("letters") << std::string("abc");
        // The C library's strtod accepts the words for NaN and infinity and also hexadecimal, so
        // these rows pin down a narrower grammar than its own.
        QTest::newRow("nan") << std::string("nan");
        QTest::newRow("inf") << std::string("inf");
        QTest::newRow("minus infinity word") << std::string("-infinity");
        QTest::newRow("exponent without digits") << std::string("1e");
        QTest::newRow("exponent sign without digits") << std::string("1e+");
        QTest::newRow("exponent alone") << std::string("e5");
        QTest::newRow("point alone") << std::string(".");
        QTest::newRow("sign alone") << std::string("-");
        QTest::newRow("two points") << std::string("1.2.3");
        QTest::newRow("two signs") << std::string("+-5");
        QTest::newRow("blank inside") << std::string("5 5");
        QTest::newRow("hexadecimal") << std::string("0x10");
        QTest::newRow("fractional exponent") << std::string("1e5.5");
        // Only plain blanks and control characters are trimmed. A no-break space, two bytes in
        // UTF-8, makes the text invalid.
        QTest::newRow("no-break space after") << std::string("5\xc2\xa0");
        QTest::newRow("fullwidth digit") << std::string("\xef\xbc\x91");
        QTest::newRow("256 characters") << std::string(256, '1');
    }

    void refusedTexts()
    {
        QFETCH(std::string, text);
        QVERIFY(!tryTextToNumber(text).has_value());
        try {
            textToNumber(text);
            // Reached only if the call above did not throw, since an exception jumps straight to
            // the handler.
            QFAIL("no error raised");
        } catch (const ConversionError& e) {
            QCOMPARE(std::string(e.what()), "\"" + text + "\" is an invalid float");
        }
    }

    // The message quotes the whole text as the field shows it, blanks included.
    void messageQuotesTheWholeText()
    {
        // Reading trims the blanks, but the message must keep them.
        QCOMPARE(invalidFloatMessage(" 1,5 "), std::string("\" 1,5 \" is an invalid float"));
        QCOMPARE(invalidFloatMessage(""), std::string("\"\" is an invalid float"));
    }

    // A comma-decimal regional setting changes neither reading nor writing.
    void regionalSettingsChangeNothing_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("German") << "de_DE.UTF-8";
        QTest::newRow("French") << "fr_FR.UTF-8";
    }

    void regionalSettingsChangeNothing()
    {
        QFETCH(QString, locale);
        // With a null argument setlocale only reports the current setting. The result is copied
        // because a later call may overwrite the buffer it points to.
        const std::string previous = std::setlocale(LC_ALL, nullptr);
        // setlocale returns null when the system lacks the locale. The test then fails instead of
        // passing without having tested anything.
        if (!std::setlocale(LC_ALL, locale.toLatin1().constData()))
            QFAIL("locale not installed: scripts/setup generates it");
        // Proves that the comma is really in force. Without it the checks below could pass under a
        // setting that uses a point.
        QCOMPARE(std::localeconv()->decimal_point, std::string(","));
        // The C library and Qt keep separate locales, so both are switched. The first five
        // characters turn "de_DE.UTF-8" into "de_DE".
        QLocale::setDefault(QLocale(locale.left(5)));

        QCOMPARE(tryTextToNumber("1.5").value_or(-1), 1.5);
        QVERIFY(!tryTextToNumber("1,5").has_value());
        QCOMPARE(fixedTwoDecimals(1.5), std::string("1.50"));
        QCOMPARE(wholeNumberText(1000), std::string("1000"));
        // Even where a comma is the local decimal sign, "440,5" is not a number, so the end of
        // editing writes zero.
        QCOMPARE(endOfEditingText("440,5"), std::string("0.00"));
        QCOMPARE(endOfEditingText("440.5"), std::string("440.50"));

        // Both settings apply to the whole process and would carry over into the tests that
        // follow.
        std::setlocale(LC_ALL, previous.c_str());
        QLocale::setDefault(QLocale::c());
    }

    void roundingHalfToEven_data()
    {
        // A tie goes to the even neighbour: 2.5 lies between 2 and 3 and gives 2, while 3.5 gives
        // 4.
        QTest::addColumn<double>("value");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("2.5 down") << 2.5 << qint64(2);
        QTest::newRow("3.5 up") << 3.5 << qint64(4);
        QTest::newRow("0.5 to zero") << 0.5 << qint64(0);
        QTest::newRow("62.5 down") << 62.5 << qint64(62);
        QTest::newRow("63.5 up") << 63.5 << qint64(64);
        QTest::newRow("-2.5 toward zero") << -2.5 << qint64(-2);
        QTest::newRow("below a half") << 126.49 << qint64(126);
        // Minus 2 to the 63 is exactly representable as a double and is the lowest 64-bit integer,
        // so it must still be accepted.
        QTest::newRow("lowest 64-bit")
            << -9223372036854775808.0 << std::numeric_limits<qint64>::min();
    }

    void roundingHalfToEven()
    {
        QFETCH(double, value);
        QFETCH(qint64, expected);
        // -999 is in no row, so a missing result cannot pass for an expected one.
        QCOMPARE(roundHalfEven(value).value_or(-999), expected);
    }

    void roundingRefusesWhatNoIntegerHolds_data()
    {
        QTest::addColumn<double>("value");
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("infinity") << Inf;
        QTest::newRow("minus infinity") << -Inf;
        // One more than the largest 64-bit integer. Converting such a double to the integer type
        // is undefined in C++, so the range has to be checked beforehand.
        QTest::newRow("2 to the 63") << 9223372036854775808.0;
        QTest::newRow("1e19") << 1e19;
        QTest::newRow("-1e300") << -1e300;
    }

    void roundingRefusesWhatNoIntegerHolds()
    {
        QFETCH(double, value);
        QVERIFY(!roundHalfEven(value).has_value());
        // What has no 64-bit rounding has no volume step either: it is refused and not limited to
        // the largest step.
        QVERIFY(!volumeStep(value).has_value());
    }

    void volumeStepSaturates()
    {
        // Rounds ties to even like roundHalfEven. Values that fit in 64 bits but not in 32 are
        // held at the nearest 32-bit limit: 5e9 becomes 2147483647.
        QCOMPARE(volumeStep(63.5).value_or(-1), 64);
        QCOMPARE(volumeStep(62.5).value_or(-1), 62);
        QCOMPARE(volumeStep(5e9).value_or(-1), std::numeric_limits<std::int32_t>::max());
        QCOMPARE(volumeStep(-5e9).value_or(-1), std::numeric_limits<std::int32_t>::min());
        // 2^32 + 5: its low 32 bits would be a quiet 5.
        QCOMPARE(volumeStep(4294967301.0).value_or(-1), std::numeric_limits<std::int32_t>::max());
    }

    void numberTexts()
    {
        QCOMPARE(wholeNumberText(63), std::string("63"));
        QCOMPARE(wholeNumberText(1000), std::string("1000"));
        QCOMPARE(wholeNumberText(0), std::string("0"));
        QCOMPARE(wholeNumberText(20000), std::string("20000"));
        QCOMPARE(fixedTwoDecimals(440), std::string("440.00"));
        QCOMPARE(fixedTwoDecimals(-3.5), std::string("-3.50"));
        // Rounds to zero, and the minus sign must go with it: "-0.00" would be wrong.
        QCOMPARE(fixedTwoDecimals(-0.001), std::string("0.00"));
        // Large values are written out in full, without an exponent.
        QCOMPARE(fixedTwoDecimals(1e20), std::string("100000000000000000000.00"));
    }

    // The field's own rewrite and stepping; every text they write must read back.
    void fieldTexts_data()
    {
        QTest::addColumn<std::string>("text");
        // Zero steps selects the rewrite at the end of editing; any other number goes to
        // steppedText.
        QTest::addColumn<int>("steps");
        QTest::addColumn<std::string>("expected");
        QTest::newRow("rewrite whole number") << std::string("440") << 0 << std::string("440.00");
        QTest::newRow("rewrite fraction") << std::string("0.4") << 0 << std::string("0.40");
        QTest::newRow("rewrite exponent") << std::string("2.5e1") << 0 << std::string("25.00");
        QTest::newRow("rewrite empty") << std::string() << 0 << std::string("0.00");
        QTest::newRow("rewrite non-number") << std::string("1,5") << 0 << std::string("0.00");
        QTest::newRow("step up") << std::string("1000") << 1 << std::string("1001.00");
        QTest::newRow("step down") << std::string("0.5") << -1 << std::string("-0.50");
        // From a text that is no number the result is zero whatever the step count, so the 1 is
        // not added.
        QTest::newRow("step from non-number") << std::string("abc") << 1 << std::string("0.00");
        QTest::newRow("step from empty") << std::string() << -1 << std::string("0.00");
        QTest::newRow("page step") << std::string("10") << 10 << std::string("20.00");
    }

    void fieldTexts()
    {
        QFETCH(std::string, text);
        QFETCH(int, steps);
        QFETCH(std::string, expected);
        QCOMPARE(steps == 0 ? endOfEditingText(text) : steppedText(text, steps), expected);
    }

    // Beyond every limit the rewrite still writes a text the program reads back, on the
    // same side of every limit, instead of one too long to read.
    void fieldTextsBeyondAnyLimitStayReadable_data()
    {
        QTest::addColumn<std::string>("text");
        QTest::addColumn<int>("steps");
        QTest::addColumn<bool>("positive");
        QTest::newRow("overflow") << std::string("1e400") << 0 << true;
        QTest::newRow("negative overflow") << std::string("-1e400") << 0 << false;
        // Written out in full this has 309 digits, and 1e300 has 301. Both exceed the 255
        // characters the reader accepts, so the text must hold a smaller value instead.
        QTest::newRow("largest double") << std::string("1.7976931348623157e308") << 0 << true;
        QTest::newRow("step from 1e300") << std::string("1e300") << 1 << true;
    }

    void fieldTextsBeyondAnyLimitStayReadable()
    {
        QFETCH(std::string, text);
        QFETCH(int, steps);
        QFETCH(bool, positive);
        const std::string written = steps == 0 ? endOfEditingText(text) : steppedText(text, steps);
        const auto value = tryTextToNumber(written);
        QVERIFY2(value.has_value(), written.c_str());
        // Only the side and the size are checked, not the exact replacement: 1e200 is far beyond
        // any practical limit yet short enough to be read back.
        QVERIFY(positive ? *value > 1e200 : *value < -1e200);
        QCOMPARE(written.substr(written.size() - 3), std::string(".00"));
    }

    void typedCharacters()
    {
        for (char c : std::string("0123456789+-Ee."))
            QVERIFY(isNumberFieldCharacter(c));
        // The comma is refused here although the field accepts a typed one: it has to be turned
        // into a full stop before this check.
        for (char c : std::string("aAxX ,;/*_dD\t"))
            QVERIFY2(!isNumberFieldCharacter(c), std::string(1, c).c_str());
    }
};

// No application object is created, as the functions under test need no event loop.
QTEST_APPLESS_MAIN(TestNumberText)
#include "tst_number_text.moc"
