/*
 * Qt tests that draw a real CDxChartTrend at 1000 x 300 and inspect pixels in its prepared image,
 * its on-screen grab and an exported PNG. Each test builds a chart with MakeChart, adds samples
 * and calls PrepareImage; without that call, Image is null and SaveImage fails. The tests then
 * count or compare pixels against the same layout, scale and planning functions the chart uses.
 * The helpers compare colours with alpha masked off and fill every channel from one value
 * function, so each curve's row is known.
 */
#include "DxChartTrend.h"

#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int32_t kT0 = 1741327509; // 2025-03-07 14:05:09 in Shanghai
const ChartRanges kRanges{0, 80, 10, 20, 50};

QRgb Rgb(ChartRgb c) {
    return qRgb(c.r, c.g, c.b);
}
// RGB32 pixels carry 0xFF in the alpha byte, so the mask keeps only red, green and blue for
// comparison.
QRgb Pixel(const QImage& img, int x, int y) {
    return img.pixel(x, y) & 0xFFFFFF;
}
QRgb Opaque(ChartRgb c) {
    return Rgb(c) & 0xFFFFFF;
}

// Counts pixels of colour c in area, edges included, because a QRect's right() and bottom() are
// the last pixels inside it.
int CountColour(const QImage& img, QRect area, ChartRgb c) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            n += Pixel(img, x, y) == Opaque(c);
        }
    }
    return n;
}

// Channel ch holds a constant at (ch + 1) / 11 of its axis, so the ten curves are ten separate rows.
float RowValue(int ch) {
    // With the default ranges, whose lower ends are 0, this puts the channels at 1/11 up to 10/11
    // of their axes, never on an edge.
    return kRanges.Upper(AxisOfChannel(ch)) * static_cast<float>(ch + 1) / 11.0f;
}

TrendSample Sample(int32_t t, float (*value)(int)) {
    TrendSample s;
    s.Time = t;
    // msTime takes t modulo 1000, which always fits in 16 bits.
    s.msTime = static_cast<uint16_t>(t % 1000);
    for (int ch = 0; ch < kTrendChannels; ++ch) {
        s.SetValue(ch, value(ch));
    }
    return s;
}

} // namespace

class ChartTrendTest : public QObject {
    Q_OBJECT

    // A 1000 x 300 chart (plot 200..925 x 46..266) with the page's default ranges.
    std::unique_ptr<CDxChartTrend> MakeChart(const ChartShowFlags& show) {
        auto chart = std::make_unique<CDxChartTrend>();
        chart->resize(1000, 300);
        chart->SetRanges(kRanges);
        chart->SetShowFlags(show);
        return chart;
    }
    static ChartShowFlags AllShown() {
        ChartShowFlags s;
        s.fill(1);
        return s;
    }

  private slots:
    void gridAxesAndBackground() {
        auto chart = MakeChart(AllShown());
        chart->PrepareImage();
        const QImage& img = chart->Image();
        const ChartLayout& l = chart->Layout();
        QCOMPARE(img.size(), QSize(1000, 300));
        QCOMPARE(img.format(), QImage::Format_RGB32);
        const QRgb grid = Opaque(kChartGridGrey);
        const int midRow = l.plotTop + l.rowHeight / 2;
        QCOMPARE(Pixel(img, l.plotLeft, midRow), grid);
        QCOMPARE(Pixel(img, l.plotRight, midRow), grid);
        // Points along the plot's top and bottom edges are grid-coloured, not only the side edges.
        QCOMPARE(Pixel(img, 300, l.plotTop), grid);
        QCOMPARE(Pixel(img, 300, l.plotBottom), grid);
        for (int i = 1; i <= 4; ++i) { // major grid
            // Major vertical lines fall every five columns, 145 px apart here.
            QCOMPARE(Pixel(img, l.plotLeft + 5 * i * l.colWidth, midRow), grid);
        }
        for (const ValueAxis& a : kValueAxes) { // axis lines with their ticks
            QCOMPARE(Pixel(img, a.lineX, midRow), grid);
            // Ticks stand out from the axis line only at row boundaries: 3 px right of the line,
            // row boundary 4 is grid-coloured while mid-row stays white.
            QCOMPARE(Pixel(img, a.lineX + 3, l.plotTop + 4 * l.rowHeight), grid);
            QCOMPARE(Pixel(img, a.lineX + 3, midRow), qRgb(255, 255, 255) & 0xFFFFFF);
        }
        // Minor grid: dashed half on, half off, inside the cells between major lines.
        const QRect minorRow(l.plotLeft + 2, l.plotTop + 3 * l.rowHeight, 5 * l.colWidth - 4, 1);
        // The minor row lies on the third row boundary, 2 px in from the major lines at each end
        // so their pixels are not counted; the dash count may miss an exact half by 4.
        const int dashes = CountColour(img, minorRow, kChartMinorGrey);
        QVERIFY2(std::abs(2 * dashes - minorRow.width()) <= 4, qPrintable(QString::number(dashes)));
        // Column 7 is not a multiple of five, so it is a minor line; over its greater length, the
        // check allows 12 px either way.
        const QRect minorColumn(l.plotLeft + 7 * l.colWidth, l.plotTop + 1, 1, l.PlotHeight() - 2);
        QVERIFY(std::abs(2 * CountColour(img, minorColumn, kChartMinorGrey) - minorColumn.height()) <= 12);
        QCOMPARE(Pixel(img, 999, 299), qRgb(255, 255, 255) & 0xFFFFFF);
    }

    // Every reported text left ink at its place, and the legend uses the channel colours.
    void textsAreDrawnWhereReported() {
        auto chart = MakeChart(AllShown());
        chart->PrepareImage();
        const auto texts = chart->PlacedTexts();
        // 6 time labels, the title and subtitle, 13 texts for each of the four value axes, and 10
        // legend names.
        QCOMPARE(texts.size(), size_t(6 + 2 + 4 * 13 + 10));
        const QImage& img = chart->Image();
        for (const ChartText& t : texts) {
            // Each text must leave more than 3 non-white pixels in the 12 x 12 box starting at its
            // reported x and y.
            const QRect box(static_cast<int>(t.x), static_cast<int>(t.y), 12, 12);
            int ink = 0;
            for (int y = box.top(); y <= box.bottom(); ++y) {
                for (int x = box.left(); x <= box.right(); ++x) {
                    ink += Pixel(img, x, y) != (qRgb(255, 255, 255) & 0xFFFFFF);
                }
            }
            QVERIFY2(ink > 3, t.text.c_str());
        }
    }

    // The zone boundaries: dashed in their own colour across the plot, each with its label.
    void velocityBoundariesDashedWithTheirLabels() {
        ChartShowFlags show{};
        show[5] = 1;
        auto chart = MakeChart(show);
        chart->SetVelocityMarks({{2.8f, "B/C"}, {4.5f, "C/D"}});
        chart->PrepareImage();
        const QImage& img = chart->Image();
        const ChartLayout& l = chart->Layout();
        std::vector<ChartMark> marks;
        // The mark positions come from the same planner the chart uses, so this check follows any
        // change of layout.
        PlanVelocityMarks(l, kRanges, show, chart->VelocityMarks(), marks);
        QCOMPARE(marks.size(), size_t(2));
        for (const ChartMark& m : marks) {
            // Dashed, right of the labels: neither solid nor missing.
            const QRect row(l.plotLeft + 200, m.y, 500, 1);
            const int dashes = CountColour(img, row, kChartLimitColour);
            // Between a quarter and three quarters of the 500 px run must be boundary-coloured.
            QVERIFY2(dashes > row.width() / 4 && dashes < row.width() * 3 / 4,
                     qPrintable(QString::number(dashes)));
            // The label's text is smoothed: its ink is of the boundaries' hue, not always their colour.
            int ink = 0;
            for (int y = m.labelY; y < m.labelY + 12; ++y) {
                for (int x = m.labelX; x < m.labelX + 40; ++x) {
                    const QColor c = QColor::fromRgb(img.pixel(x, y));
                    // Counts pixels with red under 128 and green and blue within 40 of each other,
                    // a test that smoothed edges still pass.
                    ink += c.red() < 128 && std::abs(c.green() - c.blue()) < 40;
                }
            }
            QVERIFY2(ink > 10, m.label.c_str());
        }
    }

    void hiddenChannelLeavesNoCurveAndAGapInTheLegend() {
        ChartShowFlags show = AllShown();
        show[4] = 0;
        auto chart = MakeChart(show);
        // kCapacity + 5 samples, one second apart, fill the buffer and then slide it five times.
        for (uint32_t i = 0; i < TrendHistory::kCapacity + 5; ++i) { // full and sliding
            chart->AddPoint(Sample(kT0 + static_cast<int32_t>(i), RowValue));
        }
        chart->PrepareImage();
        const QImage& img = chart->Image();
        const ChartLayout& l = chart->Layout();
        QCOMPARE(CountColour(img, img.rect(), kChannelColours[4]), 0);
        // A third of the way in, plus 3 px, is inside the drawn time span, where every shown curve
        // crosses.
        const int x = l.plotLeft + l.PlotWidth() / 3 + 3;
        for (int ch = 0; ch < kTrendChannels; ++ch) {
            const ChartRgb colour = kChannelColours[static_cast<std::size_t>(ch)];
            const int y = ValueScale(l, kRanges.Lower(AxisOfChannel(ch)), kRanges.Upper(AxisOfChannel(ch)))
                              .Y(RowValue(ch));
            const QPoint swatch(l.plotRight + 5 + kLegendSwatchWidth / 2,
                                l.plotTop + kLegendOffsets[static_cast<std::size_t>(ch)] +
                                    kLegendSwatchHeight / 2);
            if (ch == 4) {
                QVERIFY(Pixel(img, x, y) != Opaque(colour));
                // The hidden channel's legend swatch stays white, while a shown swatch is a full
                // 14 x 8 block of its colour.
                QCOMPARE(Pixel(img, swatch.x(), swatch.y()), qRgb(255, 255, 255) & 0xFFFFFF);
            } else {
                QCOMPARE(Pixel(img, x, y), Opaque(colour));
                QCOMPARE(Pixel(img, swatch.x(), swatch.y()), Opaque(colour));
                QCOMPARE(
                    CountColour(img, QRect(l.plotRight + 5, l.plotTop + kLegendOffsets[ch], 14, 8), colour),
                    14 * 8);
            }
        }
    }

    // Where the sensor said nothing the curves break: no line crosses the gap however long it
    // is, and a sample alone between two gaps still shows as a dot.
    void gapBreaksEveryCurve_data() {
        QTest::addColumn<int>("outage");
        QTest::addColumn<bool>("marked");
        QTest::newRow("30 s") << 30 << true;
        QTest::newRow("longer than the 600 s window") << 1500 << true;
        QTest::newRow("same times without gaps") << 1500 << false;
    }
    void gapBreaksEveryCurve() {
        QFETCH(int, outage);
        QFETCH(bool, marked);
        auto chart = MakeChart(AllShown());
        // The lone sample sits midway through the outage and the next sample at its end; for 30 s,
        // the last early sample is at kT0 + 9, the lone one at + 24 and the next at + 39.
        const int32_t lone = kT0 + 9 + outage / 2;
        const int32_t after = kT0 + 9 + outage;
        for (int i = 0; i < 10; ++i) {
            chart->AddPoint(Sample(kT0 + i, RowValue));
        }
        for (int32_t t : {lone, after}) {
            if (marked) {
                chart->MarkGap();
            }
            chart->AddPoint(Sample(t, RowValue));
        }
        for (int i = 1; i < 10; ++i) {
            chart->AddPoint(Sample(after + i, RowValue));
        }
        chart->PrepareImage();
        const QImage& img = chart->Image();
        const ChartLayout& l = chart->Layout();
        const TimeScale time(l, chart->History().TimeWindow(0));
        const int xBefore = time.X(kT0 + 9), xLone = time.X(lone), xAfter = time.X(after);
        // Each gap must span more than 4 px, or the counts below could not tell a break from a
        // line.
        QVERIFY(xLone - xBefore > 4 && xAfter - xLone > 4);
        for (int ch = 0; ch < kTrendChannels; ++ch) {
            const ChartRgb colour = kChannelColours[static_cast<std::size_t>(ch)];
            const int y = ValueScale(l, kRanges.Lower(AxisOfChannel(ch)), kRanges.Upper(AxisOfChannel(ch)))
                              .Y(RowValue(ch));
            const int across = CountColour(img, QRect(xBefore + 1, y, xLone - xBefore - 1, 1), colour) +
                               CountColour(img, QRect(xLone + 1, y, xAfter - xLone - 1, 1), colour);
            // Unmarked, the constant curve fills every pixel strictly between the three points:
            // (xLone - xBefore - 1) + (xAfter - xLone - 1) = xAfter - xBefore - 2. Marked, it
            // fills none of them.
            QCOMPARE(across, marked ? 0 : xAfter - xBefore - 2);
            QCOMPARE(Pixel(img, xLone, y), Opaque(colour));
            QCOMPARE(Pixel(img, xBefore - 1, y), Opaque(colour)); // the runs themselves are drawn
            QCOMPARE(Pixel(img, xAfter + 1, y), Opaque(colour));
        }
    }

    void valuesOutsideTheAxisRunOnThePlotEdges() {
        ChartShowFlags show{};
        show[1] = 1;
        show[8] = 1;
        auto chart = MakeChart(show);
        for (int i = 0; i < 10; ++i) {
            TrendSample s;
            s.Time = kT0 + i;
            // Acceleration far above its axis and displacement below 0 must run along plotTop and
            // plotBottom respectively.
            s.Acc_X = 1e9f;
            s.Disp_Y = -3;
            chart->AddPoint(s);
        }
        chart->PrepareImage();
        const ChartLayout& l = chart->Layout();
        // The row skips 10 px at each end of the plot.
        const QRect middle(l.plotLeft + 10, 0, l.PlotWidth() - 20, 1);
        QCOMPARE(CountColour(chart->Image(), middle.translated(0, l.plotTop), kChannelColours[1]),
                 middle.width());
        QCOMPARE(CountColour(chart->Image(), middle.translated(0, l.plotBottom), kChannelColours[8]),
                 middle.width());
    }

    void zeroTimeSpanDrawsAtTheLeftEdge() {
        ChartShowFlags show{};
        show[0] = 1;
        auto chart = MakeChart(show);
        // Three values at one time: the zero span puts them all at plotLeft, joined into a
        // vertical line from about y 238 down to 73, which is 165 px, more than half the 220 px
        // height.
        for (float v : {10.0f, 40.0f, 70.0f}) {
            TrendSample s;
            s.Time = kT0;
            s.T_Shell = v;
            chart->AddPoint(s);
        }
        chart->PrepareImage();
        const ChartLayout& l = chart->Layout();
        const QRect leftEdge(l.plotLeft, l.plotTop, 1, l.PlotHeight() + 1);
        const int y40 = ValueScale(l, 0, 80).Y(40);
        QCOMPARE(Pixel(chart->Image(), l.plotLeft, y40), Opaque(kChannelColours[0]));
        QVERIFY(CountColour(chart->Image(), leftEdge, kChannelColours[0]) > l.PlotHeight() / 2);
        const QRect restOfPlot(l.plotLeft + 1, l.plotTop, l.PlotWidth(), l.PlotHeight() + 1);
        QCOMPARE(CountColour(chart->Image(), restOfPlot, kChannelColours[0]), 0);
    }

    // The read-out goes to the screen only; left half: texts right of the line, right half: left of it.
    void readoutFollowsTheClick_data() {
        QTest::addColumn<int>("x");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("textRight");
        QTest::newRow("left half") << 300 << true << true;
        QTest::newRow("right half") << 800 << true << false;
        QTest::newRow("oldest sample") << 201 << false << false;
        QTest::newRow("outside the plot") << 960 << false << false;
    }
    void readoutFollowsTheClick() {
        QFETCH(int, x);
        QFETCH(bool, shown);
        QFETCH(bool, textRight);
        // No curves are shown, so only the read-out can put blue into the plot.
        auto chart = MakeChart(ChartShowFlags{});
        for (int i = 0; i < 100; ++i) {
            chart->AddPoint(Sample(kT0 + i, RowValue));
        }
        chart->PrepareImage();
        int clicks = 0;
        connect(chart.get(), &CDxChartTrend::clicked, [&] { ++clicks; });
        QTest::mouseClick(chart.get(), Qt::LeftButton, {}, QPoint(x, 150));
        // The clicked signal fires once wherever the click lands, even when no read-out shows.
        QCOMPARE(clicks, 1);
        const QImage screen = chart->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const ChartLayout& l = chart->Layout();
        // Text areas on either side of the line, 11 rows of 20 px each: the time line plus one per
        // channel.
        const QRect left(l.plotLeft, l.plotTop, x - 1 - l.plotLeft, 20 * 11);
        const QRect right(x + 1, l.plotTop, l.plotRight - x - 1, 20 * 11);
        QCOMPARE(CountColour(screen, QRect(x, l.plotTop + 1, 1, l.PlotHeight() - 1), kChartReadoutBlue) >
                     l.PlotHeight() / 2,
                 shown);
        // Texts are anti-aliased: look for any strongly blue pixel.
        auto blueInk = [&](QRect r) {
            int n = 0;
            for (int yy = r.top(); yy <= r.bottom(); ++yy) {
                for (int xx = r.left(); xx <= r.right(); ++xx) {
                    const QColor c = screen.pixelColor(xx, yy);
                    n += c.blue() > 200 && c.red() < 120 && c.green() < 120;
                }
            }
            return n;
        };
        if (shown) {
            QCOMPARE(blueInk(right) > 50, textRight);
            QCOMPARE(blueInk(left) > 50, !textRight);
        } else {
            QCOMPARE(blueInk(QRect(l.plotLeft, l.plotTop, l.PlotWidth(), l.PlotHeight())), 0);
        }
        // The prepared image never carries the read-out blue; it appears only in the widget's
        // on-screen grab.
        QCOMPARE(CountColour(chart->Image(), chart->Image().rect(), kChartReadoutBlue), 0);
    }

    void exportedPngIsTheChartAsRendered() {
        auto chart = MakeChart(AllShown());
        for (int i = 0; i < 50; ++i) {
            chart->AddPoint(Sample(kT0 + 2 * i, RowValue));
        }
        chart->PrepareImage();
        QTest::mouseClick(chart.get(), Qt::LeftButton, {}, QPoint(600, 100));
        (void)chart->grab(); // the read-out is painted on screen but never exported
        QTemporaryDir dir;
        // A non-ASCII file name makes the test write and read back through a path outside plain
        // ASCII.
        const std::string path = dir.filePath("传感器1趋势.png").toStdString();
        QVERIFY(chart->SaveImage(path).ok);
        QFile f(QString::fromStdString(path));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.read(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
        QImageReader reader(QString::fromStdString(path));
        QCOMPARE(reader.format(), QByteArray("png"));
        const QImage png = reader.read().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(png.size(), QSize(1000, 300));
        // Pixel-for-pixel equality with Image shows the export holds no read-out, even after the
        // click and grab.
        QVERIFY(png == chart->Image());

        // A directory that does not exist makes saving fail, with a non-empty reason.
        const ExportResult bad = chart->SaveImage(dir.filePath("missing/x.png").toStdString());
        QVERIFY(!bad.ok);
        QVERIFY(!bad.reason.empty());
    }

    void nothingBeforeTheImageExists() {
        auto chart = MakeChart(AllShown());
        // Redraw before PrepareImage leaves no image, and saving then writes no file.
        chart->Redraw();
        QVERIFY(chart->Image().isNull());
        QTemporaryDir dir;
        const std::string path = dir.filePath("x.png").toStdString();
        QVERIFY(!chart->SaveImage(path).ok);
        QVERIFY(!QFile::exists(QString::fromStdString(path)));
    }
};

QTEST_MAIN(ChartTrendTest)
#include "ChartTrendTest.moc"
