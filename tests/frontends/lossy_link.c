/* A bad link for the tests, where the kernel has no netem: takes the
 * packets that iptables sends to an NFQUEUE and lets each through after a
 * delay with jitter, so that packets overtake one another, and drops a
 * share of them. Runs until SIGTERM or SIGINT.
 *
 *   lossy_link QUEUE DELAY_MS JITTER_MS LOSS_PER_MILLE
 */
#include <arpa/inet.h>
#include <errno.h>
#include <libnetfilter_queue/libnetfilter_queue.h>
#include <linux/netfilter.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

struct held {
  uint64_t due; /* ns on the monotonic clock */
  uint32_t id;
};

/* A binary min-heap of packets waiting for their time. */
static struct held heap[1 << 16];
static size_t count;
static long delay_ms, jitter_ms, loss;
static volatile sig_atomic_t stopping;

static uint64_t now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000000000u + (uint64_t)t.tv_nsec;
}

static void push(struct held h) {
  size_t i = count++;
  heap[i] = h;
  while (i > 0 && heap[(i - 1) / 2].due > heap[i].due) {
    struct held t = heap[i];
    heap[i] = heap[(i - 1) / 2];
    heap[(i - 1) / 2] = t;
    i = (i - 1) / 2;
  }
}

static struct held pop(void) {
  struct held top = heap[0];
  heap[0] = heap[--count];
  for (size_t i = 0;;) {
    size_t l = 2 * i + 1, r = l + 1, m = i;
    if (l < count && heap[l].due < heap[m].due) m = l;
    if (r < count && heap[r].due < heap[m].due) m = r;
    if (m == i) break;
    struct held t = heap[i];
    heap[i] = heap[m];
    heap[m] = t;
    i = m;
  }
  return top;
}

static int on_packet(struct nfq_q_handle* q, struct nfgenmsg* msg,
                     struct nfq_data* data, void* unused) {
  (void)msg;
  (void)unused;
  struct nfqnl_msg_packet_hdr* ph = nfq_get_msg_packet_hdr(data);
  if (!ph) return 0;
  uint32_t id = ntohl(ph->packet_id);
  if (random() % 1000 < loss || count == sizeof heap / sizeof heap[0]) {
    return nfq_set_verdict(q, id, NF_DROP, 0, NULL);
  }
  long spread = jitter_ms > 0 ? random() % (2 * jitter_ms + 1) - jitter_ms : 0;
  long ms = delay_ms + spread;
  if (ms < 0) ms = 0;
  push((struct held){now_ns() + (uint64_t)ms * 1000000u, id});
  return 0;
}

static void on_signal(int sig) {
  (void)sig;
  stopping = 1;
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr,
            "usage: lossy_link QUEUE DELAY_MS JITTER_MS LOSS_PER_MILLE\n");
    return 2;
  }
  int queue = atoi(argv[1]);
  delay_ms = atol(argv[2]);
  jitter_ms = atol(argv[3]);
  loss = atol(argv[4]);
  srandom((unsigned)getpid());
  signal(SIGTERM, on_signal);
  signal(SIGINT, on_signal);

  struct nfq_handle* h = nfq_open();
  if (!h) {
    perror("nfq_open");
    return 1;
  }
  struct nfq_q_handle* q =
      nfq_create_queue(h, (uint16_t)queue, on_packet, NULL);
  if (!q || nfq_set_mode(q, NFQNL_COPY_META, 0) < 0) {
    perror("nfq_create_queue");
    return 1;
  }
  nfq_set_queue_maxlen(q, 1 << 16);
  int fd = nfq_fd(h);
  printf("ready\n");
  fflush(stdout);

  char buf[65536];
  while (!stopping) {
    uint64_t now = now_ns();
    while (count > 0 && heap[0].due <= now) {
      nfq_set_verdict(q, pop().id, NF_ACCEPT, 0, NULL);
    }
    int wait = 100;
    if (count > 0) {
      uint64_t left = (heap[0].due - now + 999999u) / 1000000u;
      if (left < (uint64_t)wait) wait = (int)left;
    }
    struct pollfd p = {fd, POLLIN, 0};
    int n = poll(&p, 1, wait);
    if (n < 0 && errno != EINTR) break;
    if (n > 0) {
      ssize_t got = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (got > 0) nfq_handle_packet(h, buf, (int)got);
    }
  }
  /* What is still held goes through, so no connection is left hanging. */
  while (count > 0) nfq_set_verdict(q, pop().id, NF_ACCEPT, 0, NULL);
  nfq_destroy_queue(q);
  nfq_close(h);
  return 0;
}
