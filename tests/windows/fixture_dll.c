/* Small DLLs for the host's failure paths, built from this one file:
 *   QEL_FIXTURE_NO_ENTRY      exports neither scatter entry point
 *   QEL_FIXTURE_SCATTER_ONLY  exports UserScatterDefinition but not UserParamNames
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
#  if defined(QEL_FIXTURE_NEEDS_DEPENDENCY)
__declspec(dllimport) double QelFixtureDependency(double x);
#  endif
__declspec(dllexport) int UserScatterDefinition(double* record) {
#  if defined(QEL_FIXTURE_NEEDS_DEPENDENCY)
  record[10] = QelFixtureDependency(1.0);
#  else
  record[10] = 1.0;
#  endif
  return 0;
}
#  if !defined(QEL_FIXTURE_SCATTER_ONLY)
__declspec(dllexport) int UserParamNames(char* buffer) {
  buffer[0] = 0;
  return 0;
}
#  endif
#endif
