// kavlin-devserver: start, print the origin and the key, serve until SIGINT
// or SIGTERM, then stop cleanly.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "options.h"
#include "server.h"

int main(int argc, char** argv) {
  // Block the stop signals before any thread starts, so that every thread
  // inherits the mask and only sigwait() below ever sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  auto options = devserver::parseServerOptions(
      std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::fprintf(stderr, "kavlin-devserver: %s\n",
                 options.error().message.c_str());
    return 2;
  }
  if (options->help) {
    std::fputs(devserver::usageText().c_str(), stdout);
    return 0;
  }
  if (options->version) {
    std::puts(KAVLIN_DEVSERVER_VERSION);
    return 0;
  }

  devserver::DevServer server(*options);
  auto started = server.start();
  if (!started) {
    std::fprintf(stderr, "kavlin-devserver: %s\n",
                 started.error().message.c_str());
    return 2;
  }
  std::printf("%s\n", server.origin().c_str());
  if (!server.startKey().empty())
    std::printf("%s\n", server.startKey().c_str());
  std::fflush(stdout);
  std::fprintf(stderr, "kavlin-devserver: serving on %s; Ctrl-C stops\n",
               server.origin().c_str());

  int sig = 0;
  sigwait(&stopSignals, &sig);
  auto stopped = server.stop();
  if (!stopped) {
    std::fprintf(stderr, "kavlin-devserver: %s\n",
                 stopped.error().message.c_str());
    return 1;
  }
  std::fprintf(stderr, "kavlin-devserver: stopped\n");
  return 0;
}
