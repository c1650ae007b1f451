// A stand-in for qel-trace that leaves behind what a run must not, to show
// that check_case.cmake's look at what a run leaves fires: a System V shared
// memory segment never marked for removal, a file in TMPDIR and one in the
// working folder.  Then it becomes qel-trace in the same process (exec), so
// that the segment's creator is the process the case started, and the check
// itself passes.  It names the segment on stderr, so that the test can see
// the case remove it.
//   leaky_trace ARGS...   (qel-trace's; QEL_TRACE_PATH is built in)
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int, char** argv) {
  const int id = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
  if (id < 0) {
    std::perror("leaky_trace: shmget");
    return 125;
  }
  std::fprintf(stderr, "leaky_trace: segment %d\n", id);
  std::fflush(stderr);
  std::string files[] = {"leaky_trace.tmp", ""};
  if (const char* tmp = std::getenv("TMPDIR")) files[1] = std::string(tmp) + "/leaky_trace.tmp";
  for (const std::string& name : files)
    if (std::FILE* f = name.empty() ? nullptr : std::fopen(name.c_str(), "w")) std::fclose(f);
  static char trace[] = QEL_TRACE_PATH;
  argv[0] = trace;
  execv(trace, argv);
  std::perror("leaky_trace: exec");
  shmctl(id, IPC_RMID, nullptr);
  return 125;
}
