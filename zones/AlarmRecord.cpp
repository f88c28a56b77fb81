/*
 * Turns alarm kinds into the codes stored in the Kind column and back, using each kind's position
 * in one table. It also gives the label of a temperature level and decides which rows wait for
 * acknowledgement. Records are compared field by field, with two missing values counted as equal.
 */
#include "AlarmRecord.h"

namespace {

// The order must follow AlarmKind's enumerators. AlarmKindCode indexes this table by the enum
// value, and AlarmKindFromCode casts the found index back to the enum.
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
    // Any code not in the table, an empty one included, is read as a zone change.
    return AlarmKind::Zone;
}

const char* TemperatureLevelLabel(VibrationZone level) {
    switch (level) {
    case VibrationZone::A:
    // B carries the normal label as A does, so a temperature row holding B reads the same as one
    // holding A.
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
        // Only entering C or D asks for acknowledgement. Falling back to A or B, or going unknown
        // (None), does not.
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

namespace {

template <class T> bool SameValue(T a, T b) {
    // NaN never equals itself, so without this check two records whose duration, value or peak are
    // both NaN would never compare equal.
    return a == b || (std::isnan(a) && std::isnan(b));
}

} // namespace

bool AlarmRecord::operator==(const AlarmRecord& o) const {
    return Time == o.Time && msTime == o.msTime && sensor == o.sensor && axis == o.axis && zone == o.zone &&
           SameValue(value, o.value) && kind == o.kind && left == o.left && limits == o.limits &&
           SameValue(peak, o.peak) && SameValue(duration, o.duration) && words == o.words &&
           ackNeeded == o.ackNeeded && acknowledged == o.acknowledged;
}
