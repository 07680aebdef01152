#include <libproc.h>
#include <stdlib.h>
#include <sys/proc_info.h>
#include <sys/stat.h>

#include "corvane/platform/process.hpp"

namespace corvane {

std::optional<ProcessInfo> processInfo(pid_t pid) {
  struct proc_bsdinfo info {};
  const int size = proc_pidinfo(pid, PROC_PIDTBSDINFO, 0, &info, sizeof info);
  if (size != static_cast<int>(sizeof info)) return std::nullopt;
  ProcessInfo result;
  result.parent = static_cast<pid_t>(info.pbi_ppid);
  if (info.e_tdev != static_cast<uint32_t>(NODEV)) {
    if (const char* name = devname(static_cast<dev_t>(info.e_tdev), S_IFCHR)) {
      result.tty = std::string("/dev/") + name;
    }
  }
  return result;
}

}  // namespace corvane
