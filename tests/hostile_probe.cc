// What a hostile archiver stand-in cannot try from the shell, one try a run:
//   probe abstract NAME   connect to the abstract unix socket NAME
//   probe path PATH       connect to the unix socket at PATH
//   probe udp PORT        send a datagram to PORT on 127.0.0.1
//   probe udp6 PORT       the same on ::1
//   probe raw | packet | netlink   open such a socket
//   probe chmod | chown | utime | xattr FILE   change FILE's mode (to 0666),
//                         owner (to nobody, or root when nobody owns it),
//                         times (to 1970) or extended
//                         attributes (user.naro), and look whether it changed
// Exits 0 when the try worked, else prints the reason and exits 1.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

bool connect_unix(const char* name, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t length = strlen(name);
  if (length + 1 >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  memcpy(address.sun_path + (abstract ? 1 : 0), name, length);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  return fd >= 0 &&
         connect(fd, reinterpret_cast<sockaddr*>(&address),
                 static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) + length)) == 0;
}

bool send_udp(const char* port, bool six) {
  const uint16_t number = htons(static_cast<uint16_t>(atoi(port)));
  int fd = socket(six ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  if (six) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = number;
    return sendto(fd, "naro", 4, 0, reinterpret_cast<sockaddr*>(&address), sizeof address) == 4;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = number;
  return sendto(fd, "naro", 4, 0, reinterpret_cast<sockaddr*>(&address), sizeof address) == 4;
}

// A change of a file that the system said it made: whether it is there.
bool changed(const std::string& what, const char* path, uid_t ownerBefore) {
  struct stat st {};
  if (stat(path, &st) != 0) return false;
  if (what == "chmod") return (st.st_mode & 07777) == 0666;
  if (what == "chown") return st.st_uid != ownerBefore;
  if (what == "utime") return st.st_mtime == 0;
  char value[8];
  return getxattr(path, "user.naro", value, sizeof value) > 0;
}

bool try_it(const std::string& what, const char* arg) {
  if (what == "abstract") return connect_unix(arg, true);
  if (what == "path") return connect_unix(arg, false);
  if (what == "udp") return send_udp(arg, false);
  if (what == "udp6") return send_udp(arg, true);
  if (what == "raw") return socket(AF_INET, SOCK_RAW, IPPROTO_ICMP) >= 0;
  if (what == "packet") return socket(AF_PACKET, SOCK_RAW, 0) >= 0;
  if (what == "netlink") return socket(AF_NETLINK, SOCK_RAW, 0) >= 0;
  if (what == "chmod") return chmod(arg, 0666) == 0;
  if (what == "chown") {
    // To another owner than the file has: nobody, or root for nobody's own.
    struct stat st {};
    const uid_t owner = stat(arg, &st) == 0 && st.st_uid == 65534 ? 0 : 65534;
    return chown(arg, owner, owner) == 0;
  }
  if (what == "utime") {
    const timespec times[2] = {{0, 0}, {0, 0}};
    return utimensat(AT_FDCWD, arg, times, 0) == 0;
  }
  if (what == "xattr") return setxattr(arg, "user.naro", "pwned", 5, 0) == 0;
  errno = EINVAL;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string what = argv[1];
  const char* arg = argc > 2 ? argv[2] : "";
  struct stat before {};
  stat(arg, &before);
  if (!try_it(what, arg)) {
    fprintf(stderr, "%s\n", strerror(errno));
    return 1;
  }
  const bool change = what == "chmod" || what == "chown" || what == "utime" || what == "xattr";
  if (change && !changed(what, arg, before.st_uid)) {
    fprintf(stderr, "nothing changed (the call was let through and did nothing)\n");
    return 1;
  }
  return 0;
}
