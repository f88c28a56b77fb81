// How often the desktop is asked to look: at most one notice per source (a sensor, or the line)
// a minute. A notice that comes within its source's minute is not lost: it waits, the latest one
// kept, and is due when the minute is up. No clock of its own: the caller passes the time in.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a desktop notice says and how urgently.
struct DesktopNotice {
    static constexpr int kLineSource = 6; // sources 0..5 are the sensors
    int source = 0;
    std::string summary;
    std::string body;
    bool critical = false;
    bool operator==(const DesktopNotice&) const = default;
};

class NoticeLimiter {
  public:
    static constexpr int64_t kPeriodMs = 60000;

    // `nowMs` from a clock that never goes back. The notice to show now, when its source showed
    // none within the last minute; otherwise it waits (in place of one that waited before).
    std::optional<DesktopNotice> Offer(const DesktopNotice& notice, int64_t nowMs);
    // The waiting notices whose source's minute is up, to show now, by source.
    std::vector<DesktopNotice> TakeDue(int64_t nowMs);
    // When the next waiting notice is due; none while nothing waits.
    std::optional<int64_t> NextDue() const;

  private:
    struct Source {
        std::optional<int64_t> shownAt;
        std::optional<DesktopNotice> waiting;
    };
    std::array<Source, DesktopNotice::kLineSource + 1> m_sources{};
};
