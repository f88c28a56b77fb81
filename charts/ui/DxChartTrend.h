// The trend chart control of a sensor page: keeps the sensor's trend history, renders
// it into an off-screen image when data or settings change, and paints that image plus
// the read-out of the last click. On a page behind another tab the history grows but the
// rendering waits until the page is shown.
#pragma once

#include "ChartLayout.h"
#include "ChartRenderer.h"
#include "DesktopExport.h"
#include "TrendHistory.h"

#include <QImage>
#include <QWidget>

class CDxChartTrend : public QWidget {
    Q_OBJECT

  public:
    explicit CDxChartTrend(QWidget* parent = nullptr);

    void AddPoint(const TrendSample& sample) { m_history.AddPoint(sample); }
    // No sample at this sampling time: the curves break here.
    void MarkGap() { m_history.MarkGap(); }
    void ClearPoints() { m_history.ClearPoints(); }
    int CopyPoints(TrendSample* dest) const { return m_history.CopyPoints(dest); }
    const TrendHistory& History() const { return m_history; }
    // Non-zero: one full render per three appends while the history fills.
    void SetFastRefresh(int32_t flag) { m_history.SetReducedRedraw(flag); }

    // Renders the whole chart into the off-screen image and schedules a paint; nothing before the
    // image exists, and only a note to render at the next show while its page is hidden.
    void Redraw();
    // Creates the off-screen image at the current size and renders it, once.
    void PrepareImage();
    void SetShowFlags(const ChartShowFlags& show) { m_show = show; }
    const ChartShowFlags& ShowFlags() const { return m_show; }
    // The caller redraws after changing the ranges.
    void SetRanges(const ChartRanges& ranges) { m_ranges = ranges; }
    const ChartRanges& Ranges() const { return m_ranges; }
    // Velocities drawn as thin dashed lines while a velocity curve is shown; the caller redraws.
    void SetVelocityMarks(std::vector<VelocityMark> marks) { m_marks = std::move(marks); }
    const std::vector<VelocityMark>& VelocityMarks() const { return m_marks; }

    // Writes the chart as last rendered (without the read-out) as a new PNG file at path, or beside
    // it under a numbered name when path is taken; the result names the file made.
    ExportResult SaveImage(const std::string& path) const;

    const ChartLayout& Layout() const { return m_layout; }
    const QImage& Image() const { return m_image; }
    std::vector<ChartText> PlacedTexts() const { return m_renderer.Texts(); }
    int CursorX() const { return m_nCursorX; }

  signals:
    // Every left click on the control, inside the plot or not.
    void clicked();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    bool InHiddenPage() const;

    TrendHistory m_history;
    ChartLayout m_layout;
    ChartRanges m_ranges;
    ChartShowFlags m_show;
    std::vector<VelocityMark> m_marks;
    TrendHistory::Window m_window{0, 100};
    int m_nCursorX = 0;
    bool m_bStale = false; // a render was asked for while the page was hidden
    QImage m_image;
    ChartRenderer m_renderer;
};
