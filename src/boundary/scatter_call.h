// One scatter call over a host record: unpacks the slots, runs the model steps
// in the order a call runs them and writes the results back.  The model itself
// never sees a slot index.
//
// The generator type is a parameter so that other word sources can drive the
// same call; the library uses its own RandomStream.
#pragma once

#include "boundary/scatter_record.h"
#include "model/exit.h"
#include "model/facet.h"
#include "model/surface.h"
#include "random/seed.h"

namespace qel {

template <class WordSource>
int ScatterCall(double* record) {
  WordSource words(SeedFromRandomSeed(record[slot::kRandomSeed]));
  record[slot::kSlot10] = 1.0;

  const Vec3 ray_dir{record[slot::kRayDir], record[slot::kRayDir + 1], record[slot::kRayDir + 2]};
  const Vec3 surf_normal{record[slot::kSurfNormal], record[slot::kSurfNormal + 1], record[slot::kSurfNormal + 2]};
  const SurfaceResult surface = SurfaceStep(ray_dir, surf_normal, record[slot::kTransmitFlag] == 1.0,
                                            record[slot::kIndexIncident], record[slot::kIndexTransmitted]);

  const Vec3 axis = FilmAxis(record[slot::kOrientationDeg]);
  record[slot::kFilmAxis + 2] = axis.z;
  record[slot::kFilmAxis + 0] = axis.x;
  record[slot::kFilmAxis + 1] = axis.y;

  const double index_transmitted = record[slot::kIndexTransmitted];
  const double index_incident = record[slot::kIndexIncident];
  FacetCrossing facet = CrossFacet(surface.specular_dir, axis, index_transmitted, index_incident);
  const bool transmits = FacetTransmits(facet, index_transmitted, index_incident, words);
  if (!transmits) record[slot::kSlot12] = 0.0;
  record[slot::kTransmitFlag] = transmits ? 1.0 : 0.0;

  // The exit reads the facet's decision back from the record.
  const Vec3 exit = ExitDirection(record[slot::kTransmitFlag] == 1.0, facet, axis, surface.normal, words);
  record[slot::kRayDir + 0] = exit.x;
  record[slot::kRayDir + 1] = exit.y;
  record[slot::kRayDir + 2] = exit.z;
  return 0;
}

}  // namespace qel
