// Links the installed library and calls both entry points through the
// installed header: a ray at normal incidence through a surface of normal +z,
// indices 1.0 into 1.5, orientation 0.  Prints what a host reads back.
#include <qel_scatter.h>

#include <cstdio>
#include <cstring>

int main() {
  double record[QelRecordSlots] = {};
  record[QelRayDir + 2] = 1.0;
  record[QelSurfNormal + 2] = 1.0;
  record[QelIndexTransmitted] = 1.5;
  record[QelIndexIncident] = 1.0;
  record[QelTransmitFlag] = 1.0;
  record[QelRandomSeed] = 1.0;
  if (UserScatterDefinition(record) != 0) return 1;

  char label[QelParamNameBytes] = {1};
  if (UserParamNames(label) != 0) return 1;

  std::printf("label=%s done=%.1f flag=%.1f axis=%.17g,%.17g,%.17g dir=%a,%a,%a\n", label, record[QelCallDone],
              record[QelTransmitFlag], record[QelFilmAxis], record[QelFilmAxis + 1], record[QelFilmAxis + 2],
              record[QelRayDir], record[QelRayDir + 1], record[QelRayDir + 2]);
  return std::strcmp(label, "Orientation of QEL") == 0 && record[QelCallDone] == 1.0 ? 0 : 1;
}
