// Tavrin IPTV for PC: the host process. Start-up only; the work is in the
// server, the router and the window rules.
#include <cstdio>

#include "log.h"
#include "server.h"
#include "settings.h"
#include "sys.h"
#include "window.h"

int main(int argc, char** argv) {
  tavrin::sys::initProcess();
  tavrin::Args args = tavrin::loadSettings(argc, argv);
  if (args.version) {
    std::printf("%s\n", tavrin::settings().version.c_str());
    return 0;
  }
  tavrin::lastActivity.store(tavrin::nowMs());
  tavrin::start(tavrin::settings().firstPort);
}
