// The ranges of the scene's numbers as qel-trace's options take them: the
// options check their values against this table, and the explorer's core
// hands the same table to its page, which checks its fields by it.
//
// A range is [low, high], or (low, high] when low_open; an integer range
// takes exact integers only.  Names are the options' own, without "--".
#pragma once

namespace qel::trace {

struct OptionRange {
  const char* option;
  double low;
  double high;
  bool low_open;
  bool integer;
};

inline constexpr OptionRange kThetaRange{"theta", 0.0, 90.0, false, false};
inline constexpr OptionRange kAzimuthRange{"azimuth", -360.0, 360.0, false, false};
inline constexpr OptionRange kOrientationRange{"orientation", -360.0, 360.0, false, false};
inline constexpr OptionRange kIndexEnteredRange{"index-entered", 0.0, 100.0, true, false};
inline constexpr OptionRange kIndexArrivedRange{"index-arrived", 0.0, 100.0, true, false};
inline constexpr OptionRange kRaysRange{"rays", 1.0, 1e9, false, true};
inline constexpr OptionRange kSeedRange{"seed", 0.0, 0x1p53, false, true};

inline constexpr OptionRange kSceneRanges[] = {kThetaRange,        kAzimuthRange, kOrientationRange, kIndexEnteredRange,
                                               kIndexArrivedRange, kRaysRange,    kSeedRange};

}  // namespace qel::trace
