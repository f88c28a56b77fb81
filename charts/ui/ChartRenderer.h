// Draws the trend chart laid out by ChartLayout: the full render into the chart's
// off-screen image, and the click read-out that only ever goes to the screen.
#pragma once

#include "ChartLayout.h"

#include <QFont>
#include <QImage>
#include <QPoint>
#include <QStaticText>

#include <string>
#include <unordered_map>
#include <vector>

class QPainter;

class ChartRenderer {
  public:
    ChartRenderer();

    // Grid, axes, texts, curves and legend into image (the layout's size, 32-bit RGB).
    // `marks` go across the plot under the curves, their labels over them (see PlanVelocityMarks).
    void Render(QImage& image, const ChartLayout& layout, const ChartRanges& ranges,
                const ChartShowFlags& show, const TrendHistory& history, TrendHistory::Window window,
                const std::vector<VelocityMark>& marks = {});
    // The texts of the last render and where they went: time labels, then the fixed texts.
    std::vector<ChartText> Texts() const;

    // Cursor line and sample values for a click at cursorX, when a sample is to be read out.
    static void DrawReadout(QPainter& painter, const ChartLayout& layout, const TrendHistory& history,
                            TrendHistory::Window window, int cursorX);

  private:
    // Grid, axes, fixed texts and legend change only with layout, ranges and flags;
    // curves never reach them, so they are drawn once into a layer each render starts from.
    void BuildFixedLayer(const ChartLayout& layout, const ChartRanges& ranges, const ChartShowFlags& show);
    void DrawGrid(QPainter& p, const ChartLayout& layout);
    void DrawText(QPainter& p, const ChartText& text);
    void DrawCurves(QPainter& p, const ChartLayout& layout, const ChartRanges& ranges,
                    const ChartShowFlags& show, const TrendHistory& history, TrendHistory::Window window);
    void DrawLegend(QPainter& p, const ChartLayout& layout, const ChartShowFlags& show);
    const QStaticText& StaticText(const std::string& line, ChartFont font);

    QFont m_labelFont;
    QFont m_titleFont;
    QImage m_fixedLayer;
    ChartLayout m_fixedLayout;
    ChartRanges m_fixedRanges;
    ChartShowFlags m_fixedShow{};
    std::vector<ChartText> m_fixedTexts;
    std::vector<ChartText> m_timeTexts;
    std::vector<int> m_xs;            // x of every sample, shared by the ten curves
    std::vector<QPoint> m_points;     // one curve
    std::vector<CurvePiece> m_pieces; // its runs between gaps, shared by the ten curves
    std::vector<ChartMark> m_marks;
    // Laid-out lines by font; axis labels, titles and legend names repeat from render to render.
    std::unordered_map<std::string, QStaticText> m_textCache[2];
};
