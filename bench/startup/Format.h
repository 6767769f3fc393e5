#pragma once

// How the start-up benchmarks print a figure: a missing one (NAN) prints as
// "-", never as a number.

#include <string>
#include <vector>

namespace morvek::bench {

// The median of the figures that are there; NAN when none is.
double median(std::vector<double> v);

std::string ms(double seconds);
std::string num(double v, const char* unit = "");
std::string plainRatio(double a, double b);
// a / b against a target ratio, saying whether it was met.
std::string ratio(double a, double b, double target);
// "met" or "MISSED"; a missing figure misses.
const char* verdict(bool met);

} // namespace morvek::bench
