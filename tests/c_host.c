/* A host written in C, compiled as C99 against the public header: the slot
 * names of qel_scatter.h must be the numbers of the record's slot table.  It
 * fills records by name and by number and requires the same bits, then calls
 * the library on them and reads the results by name where the table puts
 * them.  Exit status 0 when everything agrees. */
#include <stdio.h>
#include <string.h>

#include "qel_scatter.h"

enum { kSlots = 64 };

static void FillByName(double* r, int i) {
  r[QelRayDir + 0] = 0.1 * i - 1.6;
  r[QelRayDir + 1] = 0.3;
  r[QelRayDir + 2] = -1.0;
  r[QelSurfNormal + 0] = 0.05;
  r[QelSurfNormal + 1] = 0.0;
  r[QelSurfNormal + 2] = 1.0;
  r[QelIndexTransmitted] = 1.5;
  r[QelIndexIncident] = 1.0;
  r[QelTransmitFlag] = i % 3 == 0 ? 0.0 : 1.0;
  r[QelRandomSeed] = 100.0 + i;
  r[QelOrientationDeg] = 11.0 * i;
}

/* The same record, by the numbers a host finds in the slot table. */
static void FillByNumber(double* r, int i) {
  r[4] = 0.1 * i - 1.6;
  r[5] = 0.3;
  r[6] = -1.0;
  r[7] = 0.05;
  r[8] = 0.0;
  r[9] = 1.0;
  r[13] = 1.5;
  r[14] = 1.0;
  r[15] = i % 3 == 0 ? 0.0 : 1.0;
  r[16] = 100.0 + i;
  r[51] = 11.0 * i;
}

int main(void) {
  int failures = 0;
  int i;
  if (QelRecordSlots != 52 || QelParamNameBytes != 19) {
    fprintf(stderr, "c_host: record of %d slots, label of %d bytes\n", (int)QelRecordSlots, (int)QelParamNameBytes);
    return 1;
  }
  for (i = 0; i < 32; ++i) {
    double by_name[kSlots];
    double by_number[kSlots];
    memset(by_name, 0, sizeof by_name);
    memset(by_number, 0, sizeof by_number);
    FillByName(by_name, i);
    FillByNumber(by_number, i);
    if (memcmp(by_name, by_number, sizeof by_name) != 0) {
      fprintf(stderr, "c_host: record %d filled by name differs from the slot table\n", i);
      ++failures;
      continue;
    }
    by_name[12] = 7.0;
    UserScatterDefinition(by_name);
    /* Slot 10 is 1.0, slot 15 is 1.0 or 0.0 and slot 12 is 0.0 exactly when
     * slot 15 is, and slots 7-9 hold a unit vector. */
    {
      const double* a = &by_name[QelFilmAxis];
      const double length2 = (a[0] * a[0] + a[1] * a[1]) + a[2] * a[2];
      const int reflected = by_name[15] == 0.0;
      if (QelCallDone != 10 || QelReflectedMark != 12 || QelFilmAxis != 7 || by_name[10] != 1.0 ||
          (!reflected && by_name[15] != 1.0) || (by_name[12] == 0.0) != reflected || length2 < 0.999999 ||
          length2 > 1.000001) {
        fprintf(stderr, "c_host: record %d: slot 10 %g, slot 12 %g, slot 15 %g, |axis|^2 %g\n", i, by_name[10],
                by_name[12], by_name[15], length2);
        ++failures;
      }
    }
  }
  return failures == 0 ? 0 : 1;
}
