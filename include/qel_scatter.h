/* qel-scatter: scatter model of the QEL film for a host optical ray tracer.
 *
 * The host loads the library (qel_scatter.dll, libqel_scatter.so) and calls
 * two functions with C linkage.  Both take one pointer to memory the host owns,
 * use it only while they run, keep no pointer to it and return 0 on every path.
 * Neither validates its input or reports an error; neither allocates, locks,
 * performs I/O or keeps state, so calls may run concurrently on any threads,
 * each with its own record or buffer.
 */
#ifndef QEL_SCATTER_H
#define QEL_SCATTER_H

#if defined(_WIN32)
#  if defined(QEL_SCATTER_BUILD)
#    define QEL_SCATTER_API __declspec(dllexport)
#  else
#    define QEL_SCATTER_API __declspec(dllimport)
#  endif
#else
#  define QEL_SCATTER_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The record's slots, by name, so that a host can fill a record without
 * numbers.  A vector takes three consecutive slots, x, y, z.  Slots not named
 * here are neither read nor written. */
enum QelSlot {
  QelRayDir = 4,            /* 4-6  in: arriving direction, any length; out: outgoing direction */
  QelSurfNormal = 7,        /* 7-9  in: surface normal, any length */
  QelFilmAxis = 7,          /* 7-9  out: the film axis, a unit vector set by slot 51 alone */
  QelCallDone = 10,         /* 10   out: 1.0 after every call */
  QelReflectedMark = 12,    /* 12   out: 0.0 when the facet reflected; untouched when it transmitted */
  QelIndexTransmitted = 13, /* 13   in: index of the medium entered when the ray refracts at the surface */
  QelIndexIncident = 14,    /* 14   in: index of the medium the ray arrives from */
  QelTransmitFlag = 15,     /* 15   in: exactly 1.0 refracts at the surface, anything else mirrors;
                                    out: 1.0 the facet transmitted, 0.0 it reflected */
  QelRandomSeed = 16,       /* 16   in: seed, truncated toward zero, low 32 bits */
  QelOrientationDeg = 51,   /* 51   in: film orientation about +z, degrees (parameter 1) */
  QelRecordSlots = 52       /* the least number of slots a record holds */
};

/* Bytes of the label buffer that UserParamNames may write. */
enum { QelParamNameBytes = 19 };

/* Scatters one ray.  `record` points to slot 0 of an array of at least 52
 * doubles, all writable.  Slots read: 4-6 ray direction (any length), 7-9
 * surface normal (any length), 13 index of the medium entered on refraction,
 * 14 index of the medium the ray arrives from, 15 mode (exactly 1.0 refracts
 * at the surface, anything else mirrors), 16 seed, 51 film orientation in
 * degrees.  Slots written: 4-6 outgoing direction, 7-9 the film axis, 10 set to
 * 1.0, 15 1.0 if the facet transmitted and 0.0 if it reflected, 12 set to 0.0
 * when it reflected.  No other slot is touched.  Equal records give equal
 * results.  Overlapping calls must not share one record. */
QEL_SCATTER_API int UserScatterDefinition(double* record);

/* Labels a model parameter.  Byte 0 of `buffer` (at least 19 bytes) holds the
 * parameter number as a signed 8-bit integer; on return the buffer holds the
 * zero-terminated label: "Orientation of QEL" for 1, empty for any other
 * number.  At most bytes 0-18 are written. */
QEL_SCATTER_API int UserParamNames(char* buffer);

#ifdef __cplusplus
}
#endif

#endif /* QEL_SCATTER_H */
