// Slot layout of the host's ScatterRecord: an array of doubles, indexed from 0,
// at least kRecordSlots long.  Vectors take three consecutive slots, x, y, z.
// Slots not named here (0-3, 11, 17-50, 52 on) are never read or written.
#pragma once

namespace qel::slot {

inline constexpr int kRayDir = 4;             // 4-6   in: arriving direction; out: outgoing direction
inline constexpr int kSurfNormal = 7;         // 7-9   in: surface normal
inline constexpr int kFilmAxis = 7;           // 7-9   out: the film axis, over the normal
inline constexpr int kSlot10 = 10;            // 10    out: always 1.0
inline constexpr int kSlot12 = 12;            // 12    out: 0.0 when the facet reflects, else untouched
inline constexpr int kIndexTransmitted = 13;  // 13    in: index entered when refracting at the surface
inline constexpr int kIndexIncident = 14;     // 14    in: index the ray arrives from
inline constexpr int kTransmitFlag = 15;      // 15    in: 1.0 refracts at the surface; out: 1.0 facet transmitted, 0.0 reflected
inline constexpr int kRandomSeed = 16;        // 16    in: seed of the call's random stream
inline constexpr int kOrientationDeg = 51;    // 51    in: film orientation about +z, degrees (parameter 1)

inline constexpr int kRecordSlots = 52;       // the host passes at least this many slots

}  // namespace qel::slot
