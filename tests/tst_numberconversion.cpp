/*
 * Tests parseNumber from two tables, one of texts with the value they must give and one of texts
 * that must give no value. Decimal numbers have to fit a signed 32-bit integer, whereas
 * hexadecimal ones are taken as a 32-bit pattern, so their top bit makes them negative. The tests
 * share no state and can run in any order.
 */
#include "config/numberconversion.h"

#include <QTest>

class TestNumberConversion : public QObject {
    Q_OBJECT

private slots:
    void convertsNumber_data();
    void convertsNumber();
    void refusesText_data();
    void refusesText();
};

void TestNumberConversion::convertsNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint32>("value");

    QTest::newRow("decimal") << "12" << 12;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("plus sign") << "+7" << 7;
    QTest::newRow("minus sign") << "-7" << -7;
    QTest::newRow("leading spaces") << "   42" << 42;
    QTest::newRow("leading spaces before sign") << "  -3" << -3;
    QTest::newRow("decimal leading zeros") << "000000000000012" << 12;
    QTest::newRow("largest decimal") << "2147483647" << 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int, so negating that literal
    // would give a wider type.
    QTest::newRow("smallest decimal") << "-2147483648" << qint32(-2147483647 - 1);

    QTest::newRow("hex after dollar") << "$FF" << 255;
    QTest::newRow("hex after x") << "x1f" << 31;
    QTest::newRow("hex after X") << "X1F" << 31;
    QTest::newRow("hex after 0x") << "0xaB" << 171;
    QTest::newRow("hex after 0X") << "0X10" << 16;
    QTest::newRow("hex with sign before prefix") << "-$10" << -16;
    QTest::newRow("hex with plus before prefix") << "+0x10" << 16;
    QTest::newRow("hex after leading spaces") << "  $A" << 10;
    QTest::newRow("hex eight digits") << "$7FFFFFFF" << 2147483647;
    QTest::newRow("hex top bit is negative") << "$80000000" << qint32(-2147483647 - 1);
    QTest::newRow("hex all bits is minus one") << "$FFFFFFFF" << -1;
    // Eight hexadecimal digits are the limit, counted from the first one that is not zero.
    QTest::newRow("hex leading zeros do not count") << "$0000000000FFFFFFFF" << -1;
    // The pattern is read as -1 first, and the sign then negates it to 1.
    QTest::newRow("minus before negative hex") << "-$FFFFFFFF" << 1;
    // The pattern is already the smallest value, whose negation does not fit; it wraps back to
    // itself.
    QTest::newRow("minus before top bit wraps") << "-$80000000" << qint32(-2147483647 - 1);
}

void TestNumberConversion::convertsNumber()
{
    QFETCH(QString, text);
    QFETCH(qint32, value);

    const auto number = parseNumber(text);
    // Must precede the dereference below, which is undefined for an empty optional.
    QVERIFY(number.has_value());
    QCOMPARE(*number, value);
}

void TestNumberConversion::refusesText_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("empty") << "";
    QTest::newRow("only spaces") << "   ";
    QTest::newRow("sign without digits") << "-";
    QTest::newRow("two signs") << "+-1";
    QTest::newRow("dollar without digits") << "$";
    QTest::newRow("0x without digits") << "0x";
    QTest::newRow("x without digits") << "-x";
    QTest::newRow("leading tab") << "\t1";
    QTest::newRow("trailing space") << "1 ";
    QTest::newRow("space after sign") << "- 1";
    QTest::newRow("space after prefix") << "$ 1";
    QTest::newRow("letter after digits") << "12a";
    QTest::newRow("hex digits without prefix") << "FF";
    QTest::newRow("sign after prefix") << "$-1";
    QTest::newRow("decimal point") << "1.0";
    // A digit to Unicode, but not one of ASCII 0 to 9.
    QTest::newRow("non-ASCII digit") << QStringLiteral("\u0661");
    QTest::newRow("full-width digit") << QStringLiteral("\uFF11");
    QTest::newRow("non-breaking space before number") << QStringLiteral("\u00A01");
    // One above the largest value; decimals are refused here, not wrapped.
    QTest::newRow("decimal above range") << "2147483648";
    QTest::newRow("decimal below range") << "-2147483649";
    QTest::newRow("decimal far above range") << "99999999999999999999999";
    // Nine digits count because the first is not zero.
    QTest::newRow("hex nine significant digits") << "$100000000";
    QTest::newRow("hex letter beyond f") << "$FG";
}

void TestNumberConversion::refusesText()
{
    QFETCH(QString, text);

    QVERIFY(!parseNumber(text).has_value());
}

// The tests need neither an event loop nor an application object, so none is created.
QTEST_APPLESS_MAIN(TestNumberConversion)
#include "tst_numberconversion.moc"
