#include "TrendHistory.h"

#include <algorithm>

TrendHistory::TrendHistory() : m_samples(std::make_unique<std::array<TrendSample, kCapacity>>()) {}

void TrendHistory::AddPoint(TrendSample sample) {
    const uint32_t prev = m_nCount;
    auto& s = *m_samples;
    if (m_nCount < kCapacity) {
        s[m_nCount++] = sample;
    } else {
        std::move(s.begin() + 1, s.end(), s.begin());
        s[kCapacity - 1] = sample;
    }
    if (m_nReducedRedraw == 0 || prev % 3 == 0) {
        Redraw();
    }
}

void TrendHistory::ClearPoints() {
    m_nCount = 0;
    m_samples->fill(TrendSample());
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
