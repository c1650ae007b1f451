// A scatter library whose parameter 1 is labelled "<script>alert(1)" (16 bytes
// and the NUL, within the host's 19): the label is markup, and a report must
// show it as those characters.  The ray is mirrored at the surface, so the
// run has results to draw; the film's own physics are not the point here.
#include <cstring>

#include "qel_scatter.h"

extern "C" int UserParamNames(char* buffer) {
  static const char kLabel[] = "<script>alert(1)";
  static_assert(sizeof kLabel == 17 && sizeof kLabel <= QelParamNameBytes);
  if (buffer[0] == 1)
    std::memcpy(buffer, kLabel, sizeof kLabel);
  else
    buffer[0] = '\0';
  return 0;
}

extern "C" int UserScatterDefinition(double* record) {
  double* d = record + QelRayDir;
  const double* n = record + QelSurfNormal;
  const double nn = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
  const double dn = (d[0] * n[0] + d[1] * n[1] + d[2] * n[2]) / nn;
  for (int i = 0; i < 3; ++i) d[i] = d[i] - 2.0 * dn * n[i];
  record[QelCallDone] = 1.0;
  record[QelReflectedMark] = 0.0;
  record[QelTransmitFlag] = 0.0;
  return 0;
}
