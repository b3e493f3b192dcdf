// Labels that Tolvane draws, through the module the program loads: their sizes, and their QR
// code read back by a real decoder, as a scanner at the bench would read it.
#include "labeldraw/labelmodule.h"

#include <QImage>
#include <QRegularExpression>
#include <QTest>

#ifdef TOLVANE_HAVE_ZXING
#include <ZXing/ReadBarcode.h>
#endif

Q_DECLARE_METATYPE(DongleLabel)
Q_DECLARE_METATYPE(LabelSize)

namespace {
constexpr auto DocumentedText =
    "TOLVANE1;row=57;local-ip=10.1.0.57;target-ip=10.1.0.254;store-code=4660;flow=hard";

DongleLabel documented()
{
    return {57,
            {QStringLiteral("10.1.0.57"), QStringLiteral("10.1.0.254"), QStringLiteral("4660"),
             QStringLiteral("hard")},
            QStringLiteral("plan-2024-06"),
            QStringLiteral("bench-3")};
}

DongleLabel documentedOfUnit(const QString &unit)
{
    DongleLabel label = documented();
    label.unit = unit;
    return label;
}

LabelSize sizeOf(const char *text)
{
    return std::get<LabelSize>(parseLabelSize(QLatin1String(text)));
}

// The label as the printer gets it, read back as a picture; the test stops at a refusal.
QImage drawn(const DongleLabel &label, const LabelSize &size, int dpi)
{
    const DrawnLabel bytes = drawLabel(label, size, dpi, LabelFormat::Png);
    if (const auto *reason = std::get_if<QString>(&bytes))
        qFatal("not drawn: %s", qPrintable(*reason));
    return QImage::fromData(std::get<QByteArray>(bytes), "PNG");
}

// Why a size or a label is refused, empty where it is not.
template <typename Made> QByteArray refusalOf(const Made &made)
{
    const auto *reason = std::get_if<QString>(&made);
    return reason ? reason->toUtf8() : QByteArray();
}

// The label's size less the margin of 1.5 mm, in dots.
QRect printableArea(const LabelSize &size, int dpi)
{
    const int margin = dotsCovering(1.5, dpi);
    return QRect(QPoint(0, 0), size.dots(dpi)).adjusted(margin, margin, -margin, -margin);
}

// Every dot that is not white, within a rectangle; an empty one where there is none.
QRect inkWithin(const QImage &grey, const QRect &area)
{
    QRect ink;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (qGray(grey.pixel(x, y)) < 255)
                ink |= QRect(x, y, 1, 1);
        }
    }
    return ink;
}

// The lines of text drawn within an area: runs of rows with ink, split by rows without.
int textLinesWithin(const QImage &grey, const QRect &area)
{
    int lines = 0;
    bool inLine = false;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const bool ink = !inkWithin(grey, QRect(area.left(), y, area.width(), 1)).isEmpty();
        lines += ink && !inLine;
        inLine = ink;
    }
    return lines;
}
} // namespace

class TestLabelDraw : public QObject {
    Q_OBJECT

private slots:
    void sizesParsed_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("widthMm");
        QTest::addColumn<double>("heightMm");
        QTest::addColumn<QSize>("dotsAt203");
        QTest::addColumn<QSize>("dotsAt300");
        QTest::newRow("millimetres")
            << "62x29mm" << 62.0 << 29.0 << QSize(495, 231) << QSize(732, 342);
        QTest::newRow("inches") << "2x1in" << 50.8 << 25.4 << QSize(406, 203) << QSize(600, 300);
        QTest::newRow("decimals") << "50.8x25.4mm" << 50.8 << 25.4 << QSize(406, 203)
                                  << QSize(600, 300);
        QTest::newRow("upright") << "29x62mm" << 29.0 << 62.0 << QSize(231, 495) << QSize(342, 732);
        QTest::newRow("largest") << "300x300mm" << 300.0 << 300.0 << QSize(2397, 2397)
                                 << QSize(3543, 3543);
    }
    void sizesParsed()
    {
        QFETCH(QString, text);
        const auto parsed = parseLabelSize(text);
        const auto *size = std::get_if<LabelSize>(&parsed);
        QVERIFY2(size, refusalOf(parsed));
        QTEST(size->widthMm, "widthMm");
        QTEST(size->heightMm, "heightMm");
        QTEST(size->dots(203), "dotsAt203");
        QTEST(size->dots(300), "dotsAt300");
    }

    void sizesRefused_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("no unit") << "62x29";
        QTest::newRow("one side") << "62mm";
        QTest::newRow("no width") << "x29mm";
        QTest::newRow("centimetres") << "6x3cm";
        QTest::newRow("comma for a point") << "62,5x29mm";
        QTest::newRow("exponent") << "1e2x29mm";
        QTest::newRow("negative") << "-62x29mm";
        QTest::newRow("spaces") << "62 x 29 mm";
        QTest::newRow("zero width") << "0x29mm";
        QTest::newRow("zero height") << "2x0in";
        QTest::newRow("under a millimetre") << "62x0.5mm";
        QTest::newRow("wider than a printer") << "12x1in";
        QTest::newRow("digits without end") << "99999999999999999999x29mm";
    }
    void sizesRefused()
    {
        QFETCH(QString, text);
        const auto parsed = parseLabelSize(text);
        QVERIFY2(refusalOf(parsed).startsWith("'" + text.toUtf8() + "' is not"), refusalOf(parsed));
    }

    void codeTextIsDocumented()
    {
        QCOMPARE(labelCodeText(documented()), QLatin1String(DocumentedText));
        // A value that would split the text into other fields stays one value.
        DongleLabel odd = documented();
        odd.settings.flow = QStringLiteral("a;b=c%");
        QVERIFY(labelCodeText(odd).endsWith(QLatin1String(";flow=a%3Bb%3Dc%25")));
    }

    void codeTextOfUnit_data()
    {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("text");
        QTest::newRow("not scanned") << QString() << QString::fromLatin1(DocumentedText);
        QTest::newRow("after the settings")
            << "SN-0042" << QString::fromLatin1(DocumentedText) + ";unit=SN-0042";
        QTest::newRow("escaped as the settings are")
            << "A;B=C%3B" << QString::fromLatin1(DocumentedText) + ";unit=A%3BB%3DC%253B";
    }
    void codeTextOfUnit()
    {
        QFETCH(QString, unit);
        QTEST(labelCodeText(documentedOfUnit(unit)), "text");
    }

    // The unit in small type, a line of its own, only when there is one.
    void unitDrawn_data()
    {
        QTest::addColumn<LabelSize>("size");
        QTest::newRow("2x1in") << sizeOf("2x1in");
        QTest::newRow("62x29mm") << sizeOf("62x29mm");
    }
    void unitDrawn()
    {
        QFETCH(LabelSize, size);
        const QImage without = drawn(documented(), size, 300);
        const QImage with = drawn(documentedOfUnit(QStringLiteral("SN-0042")), size, 300);
        // On a wide label the text is at the left of the code, whose side is at most the
        // label's height: each line begins in the strip left of a square of that side.
        QRect text = printableArea(size, 300);
        text.setWidth(text.width() - text.height());
        QCOMPARE(textLinesWithin(with, text), textLinesWithin(without, text) + 1);
    }

    void codeReadBack_data()
    {
        QTest::addColumn<DongleLabel>("label");
        QTest::addColumn<LabelSize>("size");
        QTest::addColumn<int>("dpi");
        QTest::addColumn<QString>("text");
        const DongleLabel longest{
            99999,
            {QStringLiteral("255.255.255.255"), QStringLiteral("255.255.255.255"),
             QStringLiteral("65535"), QStringLiteral("xon-xoff")},
            QStringLiteral("a plan with a name far longer than any label is wide, 2024"),
            QStringLiteral("the bench at the far end of the second hall, by the door")};
        const DongleLabel storeZero{1,
                                    {QStringLiteral("0.0.0.0"), QStringLiteral("0.0.0.0"),
                                     QStringLiteral("0"), QStringLiteral("none")},
                                    {},
                                    {}};
        const QString longestText =
            QStringLiteral("TOLVANE1;row=99999;local-ip=255.255.255.255;target-ip=255.255.255.255;"
                           "store-code=65535;flow=xon-xoff");
        const QString zeroText = QStringLiteral(
            "TOLVANE1;row=1;local-ip=0.0.0.0;target-ip=0.0.0.0;store-code=0;flow=none");
        const DongleLabel scanned = documentedOfUnit(QStringLiteral("SN-2026-004217"));
        const QString scannedText =
            QString::fromLatin1(DocumentedText) + QStringLiteral(";unit=SN-2026-004217");
        for (const int dpi : {203, 300}) {
            for (const char *size : {"2x1in", "62x29mm", "29x62mm"}) {
                const QByteArray at = QByteArray(size) + " at " + QByteArray::number(dpi);
                QTest::newRow("documented, " + at)
                    << documented() << sizeOf(size) << dpi << QString::fromLatin1(DocumentedText);
                QTest::newRow("longest, " + at) << longest << sizeOf(size) << dpi << longestText;
                QTest::newRow("store code 0, " + at)
                    << storeZero << sizeOf(size) << dpi << zeroText;
                QTest::newRow("with a unit, " + at)
                    << scanned << sizeOf(size) << dpi << scannedText;
            }
        }
    }
    void codeReadBack()
    {
#ifdef TOLVANE_HAVE_ZXING
        QFETCH(DongleLabel, label);
        QFETCH(LabelSize, size);
        QFETCH(int, dpi);
        const QImage image = drawn(label, size, dpi).convertToFormat(QImage::Format_Grayscale8);
        QCOMPARE(image.size(), size.dots(dpi));
        QCOMPARE(image.dotsPerMeterX(), qRound(dpi / 0.0254));

        const ZXing::Result read =
            ZXing::ReadBarcode({image.constBits(), image.width(), image.height(),
                                ZXing::ImageFormat::Lum, int(image.bytesPerLine())},
                               ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode));
        QVERIFY2(read.isValid(), "no QR code read off the label");
        QTEST(QString::fromStdString(read.text()), "text");
        QCOMPARE(QString::fromStdString(read.ecLevel()), QStringLiteral("M"));

        // The decoder's corners are those of the code's outer modules, on the edges between dots.
        QRect symbol;
        for (const ZXing::PointI corner : read.position())
            symbol |= QRect(corner.x, corner.y, 1, 1);
        symbol.adjust(0, 0, -1, -1);
        const QRect printable = printableArea(size, dpi);
        QVERIFY2(printable.contains(symbol), qPrintable(QStringLiteral("code at %1,%2 %3x%4")
                                                            .arg(symbol.x())
                                                            .arg(symbol.y())
                                                            .arg(symbol.width())
                                                            .arg(symbol.height())));
        // The top left finder pattern's first row is 7 dark modules.
        int run = 0;
        while (qGray(image.pixel(symbol.left() + run, symbol.top())) < 128)
            ++run;
        QVERIFY2(run % 7 == 0 && run / 7 >= 3 * dpi / 203, qPrintable(QString::number(run)));
        const int module = run / 7;
        // Nothing else is drawn within the quiet zone, 4 modules around the code.
        const QRect quiet = symbol.adjusted(-4 * module, -4 * module, 4 * module, 4 * module);
        QVERIFY(printable.contains(quiet));
        for (const QRect &band :
             {QRect(quiet.topLeft(), QPoint(quiet.right(), symbol.top() - 1)),
              QRect(QPoint(quiet.left(), symbol.bottom() + 1), quiet.bottomRight()),
              QRect(quiet.topLeft(), QPoint(symbol.left() - 1, quiet.bottom())),
              QRect(QPoint(symbol.right() + 1, quiet.top()), quiet.bottomRight())}) {
            QCOMPARE(inkWithin(image, band), QRect());
        }
        // Text, however long, shrinks into the printable area.
        QCOMPARE(inkWithin(image, image.rect()) | printable, printable);
#else
        QSKIP("ZXing, the decoder, is not installed (Debian's libzxing-dev): the code is not read "
              "back");
#endif
    }

    void pdfOfTheLabelsSize()
    {
        const DrawnLabel pdf = drawLabel(documented(), sizeOf("2x1in"), 300, LabelFormat::Pdf);
        const auto *bytes = std::get_if<QByteArray>(&pdf);
        QVERIFY2(bytes, refusalOf(pdf));
        QVERIFY(bytes->startsWith("%PDF-"));
        const QRegularExpressionMatch page =
            QRegularExpression(QStringLiteral(R"(/MediaBox \[0 0 ([0-9.]+) ([0-9.]+)\])"))
                .match(QString::fromLatin1(*bytes));
        QVERIFY(page.hasMatch());
        // 2 by 1 inch in points.
        QCOMPARE(page.captured(1).toDouble(), 144.0);
        QCOMPARE(page.captured(2).toDouble(), 72.0);
    }

    void refused_data()
    {
        QTest::addColumn<LabelSize>("size");
        QTest::addColumn<int>("dpi");
        QTest::addColumn<QString>("reason");
        QTest::newRow("too small for the code")
            << sizeOf("20x10mm") << 203 << "a label of 20x10mm is too small for the QR code";
        QTest::newRow("too few dots") << sizeOf("2x1in") << 72 << "72 dpi is not 100 to 1200 dpi";
        QTest::newRow("too many dots")
            << sizeOf("2x1in") << 4800 << "4800 dpi is not 100 to 1200 dpi";
        QTest::newRow("no size") << LabelSize{} << 203 << "a label of 0x0mm is not 1 to 300 mm";
        QTest::newRow("larger than a printer")
            << LabelSize{1000, 1000} << 203 << "a label of 1000x1000mm is not 1 to 300 mm";
    }
    void refused()
    {
        QFETCH(LabelSize, size);
        QFETCH(int, dpi);
        QFETCH(QString, reason);
        for (const LabelFormat format : {LabelFormat::Png, LabelFormat::Pdf}) {
            const DrawnLabel drawn = drawLabel(documented(), size, dpi, format);
            QVERIFY2(refusalOf(drawn).startsWith(reason.toUtf8()), refusalOf(drawn));
        }
    }
};

QTEST_GUILESS_MAIN(TestLabelDraw)
#include "tst_labeldraw.moc"
