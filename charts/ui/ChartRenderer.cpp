/*
 * Paints the chart into a QImage from the plans that ChartLayout makes. The grid, fixed texts and
 * legend go into a cached layer that is rebuilt only when the layout, ranges or show flags change.
 * Each Render copies that layer, then adds time labels, dashed velocity lines, curves and, last of
 * all, the mark labels. Text lines are turned into QStaticText objects kept in two caches, one per
 * font.
 */
#include "ChartRenderer.h"

#include <QImage>
#include <QPainter>
#include <QPen>

#include <cstring>

namespace {

// Fontconfig gives Liberation Sans for Arial; the title needs a font with CJK glyphs.
constexpr const char* kLabelFamily = "Arial";
constexpr const char* kTitleFamily = "Noto Sans CJK SC";
constexpr int kTextPixels = 11;
constexpr int kReadoutPixels = 14;
// More distinct texts than one render places (time labels change from render to render).
constexpr std::size_t kTextCacheLimit = 512;

QColor Colour(ChartRgb c) {
    return QColor(c.r, c.g, c.b);
}

QFont PixelFont(const char* family, int pixels) {
    QFont f(QString::fromLatin1(family));
    f.setPixelSize(pixels);
    return f;
}

} // namespace

ChartRenderer::ChartRenderer()
    : m_labelFont(PixelFont(kLabelFamily, kTextPixels)), m_titleFont(PixelFont(kTitleFamily, kTextPixels)) {
    // Room for a full history, so resizing these buffers per render does not allocate.
    m_xs.reserve(TrendHistory::kCapacity);
    m_points.reserve(TrendHistory::kCapacity);
}

void ChartRenderer::Render(QImage& image, const ChartLayout& layout, const ChartRanges& ranges,
                           const ChartShowFlags& show, const TrendHistory& history,
                           TrendHistory::Window window, const std::vector<VelocityMark>& marks) {
    // These three values are the cache key; BuildFixedLayer stores them along with the layer.
    if (m_fixedLayer.isNull() || !(layout == m_fixedLayout) || !(ranges == m_fixedRanges) ||
        show != m_fixedShow) {
        BuildFixedLayer(layout, ranges, show);
    }
    if (image.size() == m_fixedLayer.size() && image.format() == m_fixedLayer.format()) {
        // With the same size and format, a byte copy of the layer replaces painting it.
        std::memcpy(image.bits(), m_fixedLayer.constBits(), static_cast<std::size_t>(image.sizeInBytes()));
    } else {
        image.fill(Colour(kChartWhite));
        // For any other image, a white fill covers whatever lies outside the layer.
        QPainter(&image).drawImage(0, 0, m_fixedLayer);
    }
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    m_timeTexts.clear();
    PlanTimeLabels(layout, window, m_timeTexts);
    for (const ChartText& t : m_timeTexts) {
        DrawText(p, t);
    }
    PlanVelocityMarks(layout, ranges, show, marks, m_marks);
    QPen limitPen(Colour(kChartLimitColour), 1);
    // 4 units on and 3 off, unlike the 2-and-2 minor grid.
    limitPen.setDashPattern({4, 3});
    p.setPen(limitPen);
    for (const ChartMark& m : m_marks) {
        p.drawLine(layout.plotLeft + 1, m.y, layout.plotRight - 1, m.y);
    }
    // Curves go over the boundary lines but under their labels.
    DrawCurves(p, layout, ranges, show, history, window);
    // The boundaries' labels over the curves, where they can always be read.
    for (const ChartMark& m : m_marks) {
        DrawText(p, {m.label, static_cast<double>(m.labelX), static_cast<double>(m.labelY), kChartLimitColour,
                     ChartFont::Label});
    }
}

std::vector<ChartText> ChartRenderer::Texts() const {
    // Time texts first, then fixed texts: the order PlanChartTexts gives.
    std::vector<ChartText> all = m_timeTexts;
    all.insert(all.end(), m_fixedTexts.begin(), m_fixedTexts.end());
    return all;
}

void ChartRenderer::BuildFixedLayer(const ChartLayout& layout, const ChartRanges& ranges,
                                    const ChartShowFlags& show) {
    m_fixedLayout = layout;
    m_fixedRanges = ranges;
    m_fixedShow = show;
    // Format_RGB32 here is what the byte-copy path in Render checks against.
    m_fixedLayer = QImage(layout.width, layout.height, QImage::Format_RGB32);
    m_fixedLayer.fill(Colour(kChartWhite));
    QPainter p(&m_fixedLayer);
    p.setRenderHint(QPainter::Antialiasing, false);
    DrawGrid(p, layout);
    m_fixedTexts.clear();
    PlanFixedTexts(layout, ranges, show, m_fixedTexts);
    for (const ChartText& t : m_fixedTexts) {
        DrawText(p, t);
    }
    DrawLegend(p, layout, show);
}

void ChartRenderer::DrawGrid(QPainter& p, const ChartLayout& l) {
    const QPen solid(Colour(kChartGridGrey), 1);
    p.setPen(solid);
    p.drawLine(l.plotLeft, l.plotTop, l.plotRight, l.plotTop);
    p.drawLine(l.plotRight, l.plotTop, l.plotRight, l.plotBottom);
    p.drawLine(l.plotRight, l.plotBottom, l.plotLeft, l.plotBottom);
    p.drawLine(l.plotLeft, l.plotBottom, l.plotLeft, l.plotTop);

    QPen dashed(Colour(kChartMinorGrey), 1);
    dashed.setDashPattern({2, 2, 2, 2});
    p.setPen(dashed);
    // Rows 1..9 only; the border already draws the top and bottom edges.
    for (int i = 1; i < ChartLayout::kRows; ++i) {
        const int y = l.plotTop + i * l.rowHeight;
        p.drawLine(l.plotLeft, y, l.plotRight, y);
    }
    for (int i = 1; i < ChartLayout::kColumns; ++i) {
        const int x = l.plotLeft + i * l.colWidth;
        p.drawLine(x, l.plotTop, x, l.plotBottom);
    }

    p.setPen(solid);
    // Solid lines every fifth column (5, 10, 15, 20) redraw over the dashed ones.
    for (int i = 1; i <= 4; ++i) {
        const int x = l.plotLeft + 5 * i * l.colWidth;
        p.drawLine(x, l.plotTop, x, l.plotBottom);
    }
    for (const ValueAxis& a : kValueAxes) {
        p.drawLine(a.lineX, l.plotTop, a.lineX, l.plotBottom);
        // 11 ticks per axis, one on each grid row including the two edges.
        for (int j = 0; j <= ChartLayout::kRows; ++j) {
            const int y = l.plotTop + j * l.rowHeight;
            p.drawLine(a.lineX, y, a.lineX + kAxisTickLength, y);
        }
    }
}

const QStaticText& ChartRenderer::StaticText(const std::string& line, ChartFont font) {
    // One cache per font, since a prepared text holds its font's layout.
    auto& cache = m_textCache[font == ChartFont::Title ? 1 : 0];
    auto it = cache.find(line);
    if (it == cache.end()) {
        // When the cache is full it is emptied entirely; the returned reference is only used at
        // once in DrawText.
        if (cache.size() >= kTextCacheLimit) {
            cache.clear();
        }
        QStaticText st(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
        st.setTextFormat(Qt::PlainText);
        st.prepare(QTransform(), font == ChartFont::Title ? m_titleFont : m_labelFont);
        it = cache.emplace(line, std::move(st)).first;
    }
    return it->second;
}

void ChartRenderer::DrawText(QPainter& p, const ChartText& t) {
    p.setFont(t.font == ChartFont::Title ? m_titleFont : m_labelFont);
    p.setPen(Colour(t.colour));
    // Multi-line texts break at "\r\n", each line one line spacing below the last.
    const double lineStep = p.fontMetrics().lineSpacing();
    std::size_t begin = 0;
    for (double y = t.y;; y += lineStep) {
        const std::size_t end = t.text.find("\r\n", begin);
        const std::string line =
            t.text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        p.drawStaticText(QPointF(t.x, y), StaticText(line, t.font));
        if (end == std::string::npos) {
            break;
        }
        // Skips the two characters of "\r\n".
        begin = end + 2;
    }
}

void ChartRenderer::DrawCurves(QPainter& p, const ChartLayout& layout, const ChartRanges& ranges,
                               const ChartShowFlags& show, const TrendHistory& history,
                               TrendHistory::Window window) {
    const uint32_t n = history.Count();
    // Same threshold as ReadoutSample: under three samples there are no curves and no read-out.
    if (n < 3) {
        return;
    }
    const TimeScale time(layout, window);
    m_xs.resize(n);
    // Every channel shares the same x values, so they are computed once per render.
    for (uint32_t i = 0; i < n; ++i) {
        m_xs[i] = time.X(history.At(i).Time);
    }
    m_points.resize(n);
    PlanCurvePieces(history, m_pieces);
    for (int ch = 0; ch < kTrendChannels; ++ch) {
        if (show[static_cast<std::size_t>(ch)] == 0) {
            continue;
        }
        const int axis = AxisOfChannel(ch);
        const ValueScale value(layout, ranges.Lower(axis), ranges.Upper(axis));
        for (uint32_t i = 0; i < n; ++i) {
            // m_points is overwritten for each channel, so a piece's first index points to this
            // channel's points.
            m_points[i] = QPoint(m_xs[i], value.Y(history.At(i).Value(ch)));
        }
        p.setPen(QPen(Colour(kChannelColours[static_cast<std::size_t>(ch)]), 1.0));
        for (const CurvePiece& piece : m_pieces) {
            // A run of one sample has no line to draw, so it becomes a dot.
            if (piece.count == 1) {
                p.drawPoint(m_points[piece.first]);
            } else {
                p.drawPolyline(m_points.data() + piece.first, static_cast<int>(piece.count));
            }
        }
    }
}

void ChartRenderer::DrawLegend(QPainter& p, const ChartLayout& layout, const ChartShowFlags& show) {
    for (std::size_t ch = 0; ch < kTrendChannels; ++ch) {
        if (show[ch] != 0) {
            p.fillRect(layout.plotRight + 5, layout.plotTop + kLegendOffsets[ch], kLegendSwatchWidth,
                       kLegendSwatchHeight, Colour(kChannelColours[ch]));
        }
    }
}

void ChartRenderer::DrawReadout(QPainter& p, const ChartLayout& layout, const TrendHistory& history,
                                TrendHistory::Window window, int cursorX) {
    // A negative index means no line and no text at all.
    const int index = ReadoutSample(history, layout, window, cursorX);
    if (index < 0) {
        return;
    }
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(Colour(kChartReadoutBlue), 1));
    p.drawLine(cursorX, layout.plotTop, cursorX, layout.plotBottom);
    p.setFont(PixelFont(kLabelFamily, kReadoutPixels));
    p.setBackgroundMode(Qt::TransparentMode);
    const ReadoutPlacement box = PlaceReadout(layout, cursorX);
    const int flags = (box.alignLeft ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignTop;
    const auto lines = ReadoutLines(history.At(static_cast<uint32_t>(index)));
    for (int r = 0; r < kReadoutLines; ++r) {
        const int top = ReadoutPlacement::Top(layout, r);
        // Each line gets a box 18 pixels high with a 20-pixel pitch between lines.
        const QRect rect(box.left, top, box.right - box.left, ReadoutPlacement::Bottom(layout, r) - top);
        p.drawText(rect, flags, QString::fromUtf8(lines[static_cast<std::size_t>(r)].c_str()));
    }
}
