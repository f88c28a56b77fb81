// Figures of the settings files: how long the six sensor pages take to load their chart
// settings, and the main window its configuration, from files of a given size (what a
// "Chart.ini" grown by another tool or a mistake costs at start-up).
// Usage: settings_load_bench [work-dir [KiB]]   (default: the current directory, 10240)
#include "ChartSettings.h"
#include "Config.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The six chart sections, then a section of filler lines up to the size asked for.
void WriteBigIni(const fs::path& path, std::size_t bytes, bool chart) {
    std::ofstream out(path, std::ios::binary);
    if (chart) {
        for (int s = 0; s < 6; ++s) {
            out << "[CH" << s + 1 << "]\r\nTMin=0.0\r\nTMax=80.0\r\nAMax=10.0\r\nVMax=20.0\r\nDMax=50.0\r\n";
            for (int c = 0; c < 10; ++c) {
                out << "SHOW" << c << "=1\r\n";
            }
        }
    } else {
        out << "[COMM]\r\nPORT=1\r\nBAUD=2\r\nPARITY=2\r\n[MB]\r\nINTERVAL=500\r\nOVERTIME=100\r\n"
               "[DAQ]\r\nINTERVAL=0.3\r\n[SENSOR]\r\nID1=1\r\nID2=2\r\nID3=3\r\nID4=4\r\nID5=5\r\nID6=6\r\n";
    }
    out << "[NOTES]\r\n";
    for (std::size_t n = 0; static_cast<std::size_t>(out.tellp()) < bytes; ++n) {
        out << "note" << n << "=written by some other tool, kept by every save\r\n";
    }
}

double Millis(Clock::time_point a) {
    return std::chrono::duration<double, std::milli>(Clock::now() - a).count();
}

} // namespace

int main(int argc, char** argv) {
    const fs::path work =
        fs::absolute(argc > 1 ? argv[1] : ".") / ("settings-bench-" + std::to_string(getpid()));
    const std::size_t kib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10240;
    fs::create_directories(work);
    const CIniFile chart((work / "Chart.ini").string());
    const CIniFile config((work / "Config.ini").string());
    WriteBigIni(chart.Path(), kib << 10, true);
    WriteBigIni(config.Path(), kib << 10, false);

    // A file over the limit is not read (defaults, and a notice) and not rewritten: what it
    // costs then is the look at its size.
    const bool over = static_cast<long long>(fs::file_size(config.Path())) > kMaxSettingsFileBytes;
    std::printf("settings files of %zu KiB (one read and parse per load%s):\n", kib,
                over ? "; over 1 MiB, so not read" : "");
    auto a = Clock::now();
    float sum = 0;
    bool said = true;
    for (int s = 0; s < 6; ++s) {
        const ChartSettings settings = LoadChartSettings(chart, s);
        sum += settings.ranges.TMax;
        said = said && settings.notices.size() == (over ? 1u : 0u);
    }
    std::printf("  six sensor pages load their chart settings: %8.1f ms%s\n", Millis(a),
                (over || sum == 480.0f) && said ? "" : " (WRONG VALUES)");
    a = Clock::now();
    const ConfigValues cfg = LoadConfig(config);
    std::printf("  main window loads its configuration:        %8.1f ms%s\n", Millis(a),
                (over ? cfg.ids[5] == 0 && cfg.notices.size() == 1 : cfg.ids[5] == 6) ? ""
                                                                                      : " (WRONG VALUES)");
    a = Clock::now();
    const bool saved = SaveChartShowFlags(chart, 2, ChartShowFlags{}).ok;
    std::printf("  one chart settings save (ten keys, one replacement, synced): %8.1f ms%s\n", Millis(a),
                saved != over ? (over ? " (refused)" : "") : " (WRONG RESULT)");
    fs::remove_all(work);
    return 0;
}
