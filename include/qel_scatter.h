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
