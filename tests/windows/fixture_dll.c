/* Small DLLs for the host's failure paths, built from this one file:
 *   QEL_FIXTURE_NO_ENTRY      exports neither scatter entry point
 *   QEL_FIXTURE_SCATTER_ONLY  exports UserScatterDefinition but not UserParamNames
 *   (none of these)           both: built for 32-bit x86, a well-formed
 *                             scatter DLL that a 64-bit host cannot load */
#if defined(QEL_FIXTURE_NO_ENTRY)
__declspec(dllexport) int NotAScatterEntry(double* record) { return record == 0; }
#else
__declspec(dllexport) int UserScatterDefinition(double* record) {
  record[10] = 1.0;
  return 0;
}
#if !defined(QEL_FIXTURE_SCATTER_ONLY)
__declspec(dllexport) int UserParamNames(char* buffer) {
  buffer[0] = 0;
  return 0;
}
#endif
#endif
