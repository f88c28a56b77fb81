// Median cost of one full chart render of a full history (ten curves of 1800 samples)
// beside the bare QPainter::drawPolyline of the same points into the same image, and of
// one paint (image copy plus read-out). Each round renders the history one append
// later than the last, so the time window and its labels move as they do in use.
// Usage: chart_render_bench [width height [rounds]]   (default: the sensor page's chart)
#include "ChartRenderer.h"
#include "DialogTemplate.h"
#include "PannelDlgIds.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr int kFrames = 64;

using Clock = std::chrono::steady_clock;

double Micros(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::micro>(b - a).count();
}

double Median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// One sample a second; a slow wave per channel, with or without sample-to-sample noise.
TrendSample MakeSample(int i, bool noisy) {
    TrendSample s;
    s.Time = 1741327509 + i;
    s.msTime = static_cast<uint16_t>(i * 37 % 1000);
    for (int ch = 0; ch < kTrendChannels; ++ch) {
        const double top = ch == 0 ? 80 : ch <= 3 ? 10 : ch <= 6 ? 20 : 50;
        double v = top * (0.5 + 0.35 * std::sin(0.01 * i + ch));
        if (noisy) {
            v += top * 0.02 * ((i * 7 + ch * 3) % 5);
        }
        s.SetValue(ch, static_cast<float>(v));
    }
    return s;
}

struct Frame {
    std::unique_ptr<TrendHistory> history = std::make_unique<TrendHistory>();
    std::vector<std::vector<QPoint>> curves;
};

// Frame k: the full history after k further appends, and the points its curves go through.
std::vector<Frame> MakeFrames(const ChartLayout& layout, const ChartRanges& ranges, bool noisy) {
    std::vector<Frame> frames(kFrames);
    for (int k = 0; k < kFrames; ++k) {
        Frame& f = frames[static_cast<std::size_t>(k)];
        for (int i = 0; i < static_cast<int>(TrendHistory::kCapacity); ++i) {
            f.history->AddPoint(MakeSample(k + i, noisy));
        }
        const TimeScale time(layout, f.history->TimeWindow(0));
        for (int ch = 0; ch < kTrendChannels; ++ch) {
            const int axis = AxisOfChannel(ch);
            const ValueScale value(layout, ranges.Lower(axis), ranges.Upper(axis));
            auto& pts = f.curves.emplace_back();
            for (uint32_t i = 0; i < f.history->Count(); ++i) {
                pts.emplace_back(time.X(f.history->At(i).Time), value.Y(f.history->At(i).Value(ch)));
            }
        }
    }
    return frames;
}

void BareCurves(QImage& image, const Frame& f) {
    QPainter p(&image);
    for (std::size_t ch = 0; ch < kTrendChannels; ++ch) {
        const ChartRgb c = kChannelColours[ch];
        p.setPen(QPen(QColor(c.r, c.g, c.b), 1.0));
        p.drawPolyline(f.curves[ch].data(), static_cast<int>(f.curves[ch].size()));
    }
}

void Run(const char* name, int w, int h, int rounds, bool noisy) {
    const ChartLayout layout = ChartLayout::FromClient(w, h);
    const ChartRanges ranges{0, 80, 10, 20, 50};
    ChartShowFlags show;
    show.fill(1);
    const std::vector<Frame> frames = MakeFrames(layout, ranges, noisy);
    QImage image(w, h, QImage::Format_RGB32);
    QImage screen(w, h, QImage::Format_RGB32);
    ChartRenderer renderer;
    const int cursorX = layout.plotLeft + layout.PlotWidth() / 3;

    std::vector<double> full, bare, paint;
    for (int r = -kFrames; r < rounds; ++r) { // the first pass warms fonts and caches
        const Frame& f = frames[static_cast<std::size_t>((r + kFrames) % kFrames)];
        const TrendHistory::Window window = f.history->TimeWindow(0);
        const auto t0 = Clock::now();
        renderer.Render(image, layout, ranges, show, *f.history, window);
        const auto t1 = Clock::now();
        {
            QPainter p(&screen);
            p.drawImage(0, 0, image);
            ChartRenderer::DrawReadout(p, layout, *f.history, window, cursorX);
        }
        const auto t2 = Clock::now();
        BareCurves(image, f);
        const auto t3 = Clock::now();
        if (r >= 0) {
            full.push_back(Micros(t0, t1));
            paint.push_back(Micros(t1, t2));
            bare.push_back(Micros(t2, t3));
        }
    }
    const double mFull = Median(full), mBare = Median(bare);
    std::printf(
        "%-6s %dx%d  full render %7.1f us  bare polylines %7.1f us  ratio %4.2f  paint+read-out %6.1f us\n",
        name, w, h, mFull, mBare, mFull / mBare, Median(paint));
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    // The chart control of the sensor page, at the size its template gives it.
    QSize size(952, 340);
    if (const auto page = LoadDialogTemplate(PannelDlgIds::IDD)) {
        if (const ControlTemplate* chart = page->Control(PannelDlgIds::IDC_CHART)) {
            size = DialogUnits::ForFont(page->Font()).Size(chart->rect.size());
        }
    }
    const int w = argc > 2 ? std::atoi(argv[1]) : size.width();
    const int h = argc > 2 ? std::atoi(argv[2]) : size.height();
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 1000;
    std::printf("ten curves x %u samples, median of %d renders\n", TrendHistory::kCapacity, rounds);
    Run("smooth", w, h, rounds, false);
    Run("noisy", w, h, rounds, true);
    return 0;
}
