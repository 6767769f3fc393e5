/*
 * Reduces repeated measurements to a median and formats single figures and ratios as short text.
 * NAN is tested for before sorting, dividing or printing, and a zero divisor is treated like a
 * missing figure.
 */
#include "Format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace morvek::bench {

double median(std::vector<double> v) {
    // NAN has no place in an order, so it must go before the sort; {4, NAN, 1, 3, 2} becomes 1 2 3
    // 4 and gives 2.5.
    std::erase_if(v, [](double x) { return std::isnan(x); });
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string ms(double seconds) {
    char buf[32];
    if (std::isnan(seconds))
        return "-";
    std::snprintf(buf, sizeof buf, "%.1f ms", seconds * 1000);
    return buf;
}

std::string num(double v, const char* unit) {
    char buf[32];
    if (std::isnan(v))
        return "-";
    std::snprintf(buf, sizeof buf, "%.2f%s", v, unit);
    return buf;
}

std::string plainRatio(double a, double b) {
    char buf[32];
    if (std::isnan(a) || std::isnan(b) || b == 0)
        return "-";
    std::snprintf(buf, sizeof buf, "%.2fx", a / b);
    return buf;
}

std::string ratio(double a, double b, double target) {
    char buf[48];
    if (std::isnan(a) || std::isnan(b) || b == 0)
        return "-";
    const double r = a / b;
    // The verdict goes by the unrounded ratio: 1.154 against 1.15 prints as 1.15x and is still
    // MISSED.
    std::snprintf(buf, sizeof buf, "%.2fx (<= %.2fx %s)", r, target, verdict(r <= target));
    return buf;
}

const char* verdict(bool met) {
    return met ? "met" : "MISSED";
}

} // namespace morvek::bench
