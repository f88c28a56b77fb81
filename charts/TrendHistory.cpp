/*
 * Holds up to kCapacity samples in fixed arrays allocated once, each paired with a flag that says
 * whether a gap came before it. MarkGap sets a pending flag, and the next AddPoint stores it with
 * its sample. Once the history is full, each append shifts everything one slot toward the front
 * and drops the oldest sample.
 */
#include "TrendHistory.h"

#include <algorithm>

TrendHistory::TrendHistory()
    : m_samples(std::make_unique<std::array<TrendSample, kCapacity>>()),
      m_gapBefore(std::make_unique<std::array<bool, kCapacity>>()) {
    m_gapBefore->fill(false);
}

void TrendHistory::AddPoint(TrendSample sample) {
    const uint32_t prev = m_nCount;
    auto& s = *m_samples;
    auto& gap = *m_gapBefore;
    if (m_nCount < kCapacity) {
        gap[m_nCount] = m_bGapPending;
        s[m_nCount++] = sample;
    } else {
        // Shifting all 1800 entries keeps index 0 the oldest sample, as At and TimeWindow expect.
        std::move(s.begin() + 1, s.end(), s.begin());
        std::move(gap.begin() + 1, gap.end(), gap.begin());
        s[kCapacity - 1] = sample;
        gap[kCapacity - 1] = m_bGapPending;
    }
    m_bGapPending = false;
    // Counts 0, 3, 6 ... before the append redraw. Once the history is full the count stays 1800,
    // a multiple of 3, so every append redraws.
    if (m_nReducedRedraw == 0 || prev % 3 == 0) {
        Redraw();
    }
}

void TrendHistory::ClearPoints() {
    m_nCount = 0;
    m_samples->fill(TrendSample());
    m_gapBefore->fill(false);
    m_bGapPending = false;
    Redraw();
}

int TrendHistory::CopyPoints(TrendSample* dest) const {
    std::copy_n(m_samples->begin(), m_nCount, dest);
    return static_cast<int>(m_nCount);
}

TrendHistory::Window TrendHistory::TimeWindow(int64_t now) const {
    if (m_nCount < 2) {
        return {now, now + 600};
    }
    return {(*m_samples)[0].Time, (*m_samples)[m_nCount - 1].Time};
}
