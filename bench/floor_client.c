/* The floor for the hook's latency: the least a process can do for the same round trip. It reads
 * its standard input, connects to $CORVANE_SOCKET, sends one fixed event line, reads one answer
 * line and prints it. Plain C, dynamically linked against libc only. */
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static const char kEvent[] =
    "{\"agent\":\"claude\",\"command\":\"npm test\",\"cwd\":\"/w\",\"host\":{},"
    "\"id\":\"3F2504E0-4F89-41D3-9A0C-0305E82C3301\",\"kind\":\"preTool\",\"sessionId\":\"s\","
    "\"timestamp\":\"2025-03-01T09:30:00Z\",\"toolName\":\"Bash\"}\n";

int main(void) {
  char buf[8192];
  while (read(0, buf, sizeof buf) > 0) {
  }
  const char* path = getenv("CORVANE_SOCKET");
  if (path == NULL || strlen(path) >= sizeof(((struct sockaddr_un*)0)->sun_path)) return 0;
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  strcpy(addr.sun_path, path);
  if (connect(fd, (struct sockaddr*)&addr, sizeof addr) != 0) return 0;
  if (send(fd, kEvent, sizeof kEvent - 1, MSG_NOSIGNAL) < 0) return 0;
  struct pollfd p = {fd, POLLIN, 0};
  size_t got = 0;
  while (got < sizeof buf && poll(&p, 1, 3000) > 0) {
    ssize_t n = read(fd, buf + got, sizeof buf - got);
    if (n <= 0) break;
    got += (size_t)n;
    if (memchr(buf, '\n', got) != NULL) break;
  }
  if (got > 0) write(1, buf, got);
  close(fd);
  return 0;
}
