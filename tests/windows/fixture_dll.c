/* Small DLLs for the host's failure paths, built from this one file:
 *   QEL_FIXTURE_NO_ENTRY      exports neither scatter entry point
 *   QEL_FIXTURE_SCATTER_ONLY  exports UserScatterDefinition but not UserParamNames
 *   QEL_FIXTURE_CRASH         both, and UserScatterDefinition writes through a
 *                             null pointer for the record whose seed is 9000,
 *                             past the first 8192 rays that qel-trace
 *                             traces to time itself before it opens its files
 *   QEL_FIXTURE_OVERFLOW      both, and UserScatterDefinition recurses without
 *                             bound, overflowing its thread's stack, for that
 *                             record
 *   QEL_FIXTURE_DEPENDENCY    exports only QelFixtureDependency: the DLL that
 *                             the next one imports
 *   QEL_FIXTURE_NEEDS_DEPENDENCY  both, and UserScatterDefinition calls
 *                             QelFixtureDependency, so that the DLL imports
 *                             qel_fixture_dependency.dll
 *   (none of these)           both: built for 32-bit x86, a well-formed
 *                             scatter DLL that a 64-bit host cannot load */
#if defined(QEL_FIXTURE_NO_ENTRY)
__declspec(dllexport) int NotAScatterEntry(double* record) { return record == 0; }
#elif defined(QEL_FIXTURE_DEPENDENCY)
__declspec(dllexport) double QelFixtureDependency(double x) { return x; }
#else
#if defined(QEL_FIXTURE_NEEDS_DEPENDENCY)
__declspec(dllimport) double QelFixtureDependency(double x);
#endif
#if defined(QEL_FIXTURE_OVERFLOW)
/* Each frame keeps a volatile array and uses the deeper call's result, so the
 * recursion can be neither removed nor turned into a loop. */
static int Deeper(volatile char* above, long depth) {
  volatile char frame[512];
  frame[0] = above[0];
  frame[1] = (char)depth;
  return Deeper(frame, depth + 1) + frame[1];
}
#endif
__declspec(dllexport) int UserScatterDefinition(double* record) {
#if defined(QEL_FIXTURE_OVERFLOW)
  if (record[16] == 9000.0) {
    volatile char top[1] = {0};
    record[10] = Deeper(top, 0);
  }
#endif
#if defined(QEL_FIXTURE_CRASH)
  if (record[16] == 9000.0) {
    /* Address 0, computed at run time so that the compiler cannot drop the store. */
    volatile int* nowhere = (volatile int*)(unsigned long long)(record[16] - 9000.0);
    *nowhere = 1;
  }
#endif
#if defined(QEL_FIXTURE_NEEDS_DEPENDENCY)
  record[10] = QelFixtureDependency(1.0);
#else
  record[10] = 1.0;
#endif
  return 0;
}
#if !defined(QEL_FIXTURE_SCATTER_ONLY)
__declspec(dllexport) int UserParamNames(char* buffer) {
  buffer[0] = 0;
  return 0;
}
#endif
#endif
