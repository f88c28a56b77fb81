// Rolling-bearing characteristic coefficients and their register form (registers 188..191).
#pragma once

#include <cstdint>

struct BearingCoeffs {
    float BPFO = 0; // outer race
    float BPFI = 0; // inner race
    float FTF = 0;  // cage
    float BSF = 0;  // rolling element
};

// t = x truncated toward zero; t when x < t + 0.5, else t + 1.
long RoundHalfUp(double x);

// From the number of rolling elements Z, element diameter d, pitch diameter D and
// contact angle in radians. D or d of 0 gives non-finite coefficients.
BearingCoeffs BearingCoefficients(double Z, double d, double D, double angleRad);
// Degrees as the geometry dialog converts them (pi as 3.1415926, kept as a float).
float DegreesToRadians(float degrees);

// The equivalent bearing a sensor is given: D = 100, angle 0, d and Z from FTF and BPFO.
struct BearingRegisters {
    uint16_t z = 0;     // 188
    uint16_t d = 0;     // 189, hundredths
    uint16_t D = 0;     // 190, hundredths
    uint16_t angle = 0; // 191, hundredths of a radian
};
BearingRegisters EncodeEquivalentGeometry(float BPFO, float FTF);

struct BearingGeometry {
    double Z = 0;
    double d = 0;
    double D = 0;
    double angleRad = 0;
};
// Registers as read back: Z = value, d, D and angle = value / 100 (the angle used as radians).
BearingGeometry DecodeEquivalentGeometry(const BearingRegisters& regs);
