/* Preloaded into a program under test: its name look-ups and its connections stay on this
 * computer. A look-up of any name but "localhost" or a loopback address, and a connection or
 * datagram to an address outside 127.0.0.0/8 and ::1, is refused (EAI_NONAME, ENETUNREACH)
 * and written as one line into the file that WEXA_NET_LOG names:
 *   resolve <name>
 *   connect <address>
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

static void note(const char* what, const char* where) {
  const char* file = getenv("WEXA_NET_LOG");
  if (!file || !*file) return;
  char line[600];
  int n = snprintf(line, sizeof line, "%s %s\n", what, where);
  if (n <= 0) return;
  if ((size_t)n >= sizeof line) n = sizeof line - 1;
  int fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ssize_t ignored = write(fd, line, (size_t)n);
  (void)ignored;
  close(fd);
}

static int loopback_name(const char* node) {
  if (strcasecmp(node, "localhost") == 0 || strcasecmp(node, "localhost.") == 0) return 1;
  struct in_addr v4;
  struct in6_addr v6;
  if (inet_pton(AF_INET, node, &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  if (inet_pton(AF_INET6, node, &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return 0;
}

/* 0: a loopback address or not an internet one; else its text in buf. */
static int outside(const struct sockaddr* addr, socklen_t len, char* buf, size_t size) {
  if (!addr) return 0;
  if (addr->sa_family == AF_INET && len >= (socklen_t)sizeof(struct sockaddr_in)) {
    const struct sockaddr_in* in = (const struct sockaddr_in*)addr;
    if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) return 0;
    inet_ntop(AF_INET, &in->sin_addr, buf, (socklen_t)size);
    return 1;
  }
  if (addr->sa_family == AF_INET6 && len >= (socklen_t)sizeof(struct sockaddr_in6)) {
    const struct sockaddr_in6* in6 = (const struct sockaddr_in6*)addr;
    const struct in6_addr* a = &in6->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(a)) return 0;
    if (IN6_IS_ADDR_V4MAPPED(a) && a->s6_addr[12] == 127) return 0;
    inet_ntop(AF_INET6, a, buf, (socklen_t)size);
    return 1;
  }
  return 0;
}

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res) {
  static int (*real)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  if (!real) real = (int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**))dlsym(RTLD_NEXT, "getaddrinfo");
  if (node && !loopback_name(node)) {
    note("resolve", node);
    return EAI_NONAME;
  }
  return real(node, service, hints, res);
}

struct hostent* gethostbyname(const char* name) {
  static struct hostent* (*real)(const char*);
  if (!real) real = (struct hostent * (*)(const char*)) dlsym(RTLD_NEXT, "gethostbyname");
  if (name && !loopback_name(name)) {
    note("resolve", name);
    h_errno = HOST_NOT_FOUND;
    return NULL;
  }
  return real(name);
}

int connect(int fd, const struct sockaddr* addr, socklen_t len) {
  static int (*real)(int, const struct sockaddr*, socklen_t);
  if (!real) real = (int (*)(int, const struct sockaddr*, socklen_t))dlsym(RTLD_NEXT, "connect");
  char where[INET6_ADDRSTRLEN] = "";
  if (outside(addr, len, where, sizeof where)) {
    note("connect", where);
    errno = ENETUNREACH;
    return -1;
  }
  return real(fd, addr, len);
}

ssize_t sendto(int fd, const void* data, size_t size, int flags, const struct sockaddr* addr, socklen_t len) {
  static ssize_t (*real)(int, const void*, size_t, int, const struct sockaddr*, socklen_t);
  if (!real) real = (ssize_t (*)(int, const void*, size_t, int, const struct sockaddr*, socklen_t))dlsym(RTLD_NEXT, "sendto");
  char where[INET6_ADDRSTRLEN] = "";
  if (outside(addr, len, where, sizeof where)) {
    note("connect", where);
    errno = ENETUNREACH;
    return -1;
  }
  return real(fd, data, size, flags, addr, len);
}
