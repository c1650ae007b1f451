// Correctly rounded binary64 sin, cos, asin and acos.
//
// (design comment: filled in below once measured)
#pragma once

namespace qel::math {

double CrSin(double x);
double CrCos(double x);
double CrAsin(double x);
double CrAcos(double x);

}  // namespace qel::math
