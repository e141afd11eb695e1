// What the datagram benchmarks share: loopback UDP sockets, a paced stream of 1,316-byte
// datagrams for ten seconds (half a second in a smoke run), a plain blocking receive loop to compare with, and the CPU time
// of named threads of this process.
#ifndef BENCH_DATAGRAM_STREAM_H
#define BENCH_DATAGRAM_STREAM_H

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../bench_smoke.h"

namespace datagrambench {

constexpr int kDatagram = 1316;
// How long what is in flight on the loopback is given to land after the last datagram (a smoke
// run's figures are not judged).
const int kInFlightMs = benchSize(500, 100);
// A smoke run streams for a fifth of a second (about 150 datagrams at 8 Mbit/s).
const auto kDuration = std::chrono::milliseconds(benchSize(10000, 200));

// CPU seconds of this process's threads whose names are listed.
inline double threadsCpuSeconds(const std::vector<std::string> &names) {
  double total = 0;
  DIR *dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  while (dirent *entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string base = std::string("/proc/self/task/") + entry->d_name;
    std::string comm;
    std::getline(std::ifstream(base + "/comm"), comm);
    bool wanted = false;
    for (const std::string &n : names) wanted = wanted || comm == n;
    if (!wanted) continue;
    std::ifstream stat(base + "/schedstat");
    double ns = 0;
    stat >> ns;
    total += ns / 1e9;
  }
  closedir(dir);
  return total;
}

inline int udpSocket(int port = 0) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  return fd;
}

inline int portOf(int fd) {
  sockaddr_in sa{};
  socklen_t size = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &size);
  return ntohs(sa.sin_port);
}

// Sends at the rate to the port for the benchmark's duration; the count sent.
inline long sendStream(int fd, int port, double bitsPerSecond) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(port));
  std::vector<uint8_t> datagram(kDatagram, 0x47);
  const auto interval = std::chrono::duration<double>(kDatagram * 8 / bitsPerSecond);
  const auto start = std::chrono::steady_clock::now();
  long sent = 0;
  while (std::chrono::steady_clock::now() - start < kDuration) {
    std::memcpy(datagram.data(), &sent, sizeof sent);
    if (sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) > 0)
      ++sent;
    std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(interval * sent));
  }
  return sent;
}

struct PlainResult {
  long sent;
  long delivered;
  double cpu;
};

// The stream at the rate into a thread ("plain-recv") in a blocking recvfrom loop.
inline PlainResult plainRecvfrom(double bitsPerSecond) {
  const int sender = udpSocket();
  const int receiver = udpSocket();
  timeval tv{0, 200000};
  setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::atomic<bool> stop{false};
  std::atomic<long> delivered{0};
  std::thread reader([&] {
    pthread_setname_np(pthread_self(), "plain-recv");
    uint8_t buffer[65536];
    while (!stop) {
      sockaddr_in from{};
      socklen_t size = sizeof from;
      if (recvfrom(receiver, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &size) > 0) ++delivered;
    }
  });
  const double cpu0 = threadsCpuSeconds({"plain-recv"});
  const long sent = sendStream(sender, portOf(receiver), bitsPerSecond);
  std::this_thread::sleep_for(std::chrono::milliseconds(kInFlightMs));
  const double cpu = threadsCpuSeconds({"plain-recv"}) - cpu0;
  stop = true;
  reader.join();
  close(sender);
  close(receiver);
  return {sent, delivered, cpu};
}

}  // namespace datagrambench

#endif
