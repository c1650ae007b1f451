// One scatter call over a host record: unpacks the slots, runs the model steps
// in the order a call runs them and writes the results back.  The model itself
// never sees a slot index.
//
// The generator type is a parameter so that other word sources can drive the
// same call; the library uses its own RandomStream.
#pragma once

#include "boundary/scatter_record.h"
#include "model/draw_forecast.h"
#include "model/exit.h"
#include "model/facet.h"
#include "model/overlap.h"
#include "model/surface.h"
#include "random/seed.h"

namespace qel {

// The steps after the forecast; `overlap` is the hook the model steps call
// between their elementary functions.
template <class WordSource, class Overlap>
int FinishScatterCall(double* record, WordSource& words, const SurfaceFrame& frame, const Vec3& axis,
                      Overlap&& overlap) {
  const SurfaceResult surface = SurfaceStep(frame, record[slot::kTransmitFlag] == 1.0,
                                            record[slot::kIndexIncident], record[slot::kIndexTransmitted], overlap);

  record[slot::kFilmAxis + 2] = axis.z;
  record[slot::kFilmAxis + 0] = axis.x;
  record[slot::kFilmAxis + 1] = axis.y;

  const double index_transmitted = record[slot::kIndexTransmitted];
  const double index_incident = record[slot::kIndexIncident];
  FacetCrossing facet = CrossFacet(surface.specular_dir, axis, index_transmitted, index_incident, overlap);
  const bool transmits = FacetTransmits(facet, index_transmitted, index_incident, words, overlap);
  if (!transmits) record[slot::kSlot12] = 0.0;
  record[slot::kTransmitFlag] = transmits ? 1.0 : 0.0;

  // The exit reads the facet's decision back from the record.
  const Vec3 exit = ExitDirection(record[slot::kTransmitFlag] == 1.0, facet, axis, surface.normal, words);
  record[slot::kRayDir + 0] = exit.x;
  record[slot::kRayDir + 1] = exit.y;
  record[slot::kRayDir + 2] = exit.z;
  return 0;
}

template <class WordSource>
int ScatterCall(double* record) {
  WordSource words(SeedFromRandomSeed(record[slot::kRandomSeed]));
  record[slot::kSlot10] = 1.0;

  const SurfaceFrame frame = FrameOf({record[slot::kRayDir], record[slot::kRayDir + 1], record[slot::kRayDir + 2]},
                                     {record[slot::kSurfNormal], record[slot::kSurfNormal + 1],
                                      record[slot::kSurfNormal + 2]});
  const Vec3 axis = FilmAxis(record[slot::kOrientationDeg]);

  // A stream that can seed ahead starts its seeding alongside the model's
  // arithmetic when the call is sure to draw; otherwise it seeds when it draws.
  if constexpr (requires { words.SeedAhead(1); }) {
    if (SurelyDraws(frame, record[slot::kTransmitFlag] == 1.0, record[slot::kIndexIncident],
                    record[slot::kIndexTransmitted], axis)) {
      SeedingOverlap<WordSource> overlap{words};
      overlap();
      return FinishScatterCall(record, words, frame, axis, overlap);
    }
  }
  return FinishScatterCall(record, words, frame, axis, NoOverlap{});
}

}  // namespace qel
