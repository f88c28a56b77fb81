#include "AlarmRecord.h"

namespace {

constexpr const char* kKindCodes[] = {"zone",      "limits",    "offline",    "online",
                                      "line_lost", "line_back", "temperature"};

} // namespace

const char* AlarmKindCode(AlarmKind kind) {
    return kKindCodes[static_cast<int>(kind)];
}

AlarmKind AlarmKindFromCode(const std::string& code) {
    for (int k = 0; k < static_cast<int>(std::size(kKindCodes)); ++k) {
        if (code == kKindCodes[k]) {
            return static_cast<AlarmKind>(k);
        }
    }
    return AlarmKind::Zone;
}

const char* TemperatureLevelLabel(VibrationZone level) {
    switch (level) {
    case VibrationZone::A:
    case VibrationZone::B:
        return "温度正常";
    case VibrationZone::C:
        return "温度高";
    case VibrationZone::D:
        return "温度过高";
    case VibrationZone::None:
        break;
    }
    return "-";
}

bool AlarmNeedsAcknowledgement(AlarmKind kind, VibrationZone entered) {
    switch (kind) {
    case AlarmKind::Zone:
    case AlarmKind::Temperature:
        return entered == VibrationZone::C || entered == VibrationZone::D;
    case AlarmKind::Offline:
    case AlarmKind::LineLost:
        return true;
    case AlarmKind::Limits:
    case AlarmKind::Online:
    case AlarmKind::LineBack:
        break;
    }
    return false;
}
