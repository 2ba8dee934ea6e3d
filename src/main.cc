// Process entry: wires the platform (interrupt, standard streams, exit code)
// to Run and does nothing else.
#include "commands/cli.h"
#include "core/context.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  platform::initProcess();
  auto root = kavlin::Context::background();
  platform::subscribeInterrupt(root);
  int code = kavlin::Run(root, platform::arguments(argc, argv),
                         {platform::standardInput(), platform::standardOutput(),
                          platform::standardError()});
  // Nothing runs after Run: no static destructors, no library clean-up.
  platform::exitProcess(code);
}
