// Connects to the abstract unix socket named by its argument: what a hostile
// archiver stand-in cannot do from the shell. Exits 0 when connected, else
// prints the reason.
#include <stddef.h>
#include <string.h>
#include <stdio.h>
#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t length = strlen(argv[1]);
  if (length + 1 >= sizeof address.sun_path) return 2;
  memcpy(address.sun_path + 1, argv[1], length);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address),
                        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length)) != 0) {
    fprintf(stderr, "%s\n", strerror(errno));
    return 1;
  }
  return 0;
}
