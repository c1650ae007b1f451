// A loadable library that exports something, but neither scatter entry point.
extern "C" int NotAScatterEntry(double* record) { return record == nullptr ? 1 : 0; }
