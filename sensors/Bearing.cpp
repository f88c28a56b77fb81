/*
 * Computes bearing fault-frequency coefficients and the register form of an equivalent bearing.
 */
#include "Bearing.h"

#include <cmath>

long RoundHalfUp(double x) {
    const long t = static_cast<long>(x);
    // Example: 8.5 gives t = 8 and returns 9; 8.49 returns 8.
    return x < t + 0.5 ? t : t + 1;
}

BearingCoeffs BearingCoefficients(double Z, double d, double D, double angleRad) {
    const double k = std::cos(angleRad);
    BearingCoeffs c;
    c.BPFO = static_cast<float>((1 - k * d / D) * (Z * 0.5));
    c.BPFI = static_cast<float>((1 + k * d / D) * (Z * 0.5));
    c.BSF = static_cast<float>((1 - k * (k * d * d) / (D * D)) * (D / d * 0.5));
    c.FTF = static_cast<float>((1 - k * d / D) * 0.5);
    return c;
}

float DegreesToRadians(float degrees) {
    const float pi = 3.1415926f;
    return degrees * pi / 180;
}

BearingRegisters EncodeEquivalentGeometry(float BPFO, float FTF) {
    BearingRegisters r;
    // Example: BPFO 3.0 and FTF 0.375 give Z = 8, d = 2500 (25.00) and D = 100.00; decoded, these
    // give back FTF 0.375 and BPFO 3.0.
    r.z = static_cast<uint16_t>(RoundHalfUp(BPFO / FTF));
    const float rr = (1 - 2 * FTF) * 100;
    r.d = static_cast<uint16_t>(static_cast<long>(rr * 100));
    r.D = 100 * 100;
    r.angle = 0;
    return r;
}

BearingGeometry DecodeEquivalentGeometry(const BearingRegisters& regs) {
    return {static_cast<double>(regs.z), regs.d / 100.0, regs.D / 100.0, regs.angle / 100.0};
}
