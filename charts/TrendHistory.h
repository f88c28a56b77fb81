// The bounded sample history of one trend chart: 1800 samples, oldest first,
// sliding once full, with the gaps where the sensor said nothing between two samples.
// No user interface; the chart redraws through a callback.
#pragma once

#include "TrendSample.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class TrendHistory {
  public:
    static constexpr uint32_t kCapacity = 1800;

    TrendHistory();

    // Appends and, by the redraw rule, calls the redraw callback.
    void AddPoint(TrendSample sample);
    // A sample time passed without a sample (the sensor was not online): no line joins the
    // samples on either side of it.
    void MarkGap() { m_bGapPending = m_nCount > 0; }
    // Empties the history, resets every stored sample, then redraws.
    void ClearPoints();
    // Copies samples 0..count-1 into dest (room for kCapacity); returns the count.
    int CopyPoints(TrendSample* dest) const;

    uint32_t Count() const { return m_nCount; }
    const TrendSample& At(uint32_t i) const { return (*m_samples)[i]; }
    const TrendSample* Data() const { return m_samples->data(); }
    // Sample i follows a gap: no line leads to it from sample i - 1.
    bool GapBefore(uint32_t i) const { return (*m_gapBefore)[i]; }

    struct Window {
        int64_t start;
        int64_t end;
    };
    // Fewer than two samples: now .. now + 600; otherwise first .. last sample time.
    Window TimeWindow(int64_t now) const;

    // Non-zero: redraw only when the count before the append was a multiple of 3.
    void SetReducedRedraw(int32_t flag) { m_nReducedRedraw = flag; }
    int32_t ReducedRedraw() const { return m_nReducedRedraw; }
    void SetRedraw(std::function<void()> redraw) { m_redraw = std::move(redraw); }

  private:
    void Redraw() const {
        if (m_redraw) {
            m_redraw();
        }
    }

    std::unique_ptr<std::array<TrendSample, kCapacity>> m_samples; // allocated once
    std::unique_ptr<std::array<bool, kCapacity>> m_gapBefore;      // beside each sample
    uint32_t m_nCount = 0;
    bool m_bGapPending = false;
    int32_t m_nReducedRedraw = 0;
    std::function<void()> m_redraw;
};
