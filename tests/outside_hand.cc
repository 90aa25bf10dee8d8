/*
 * Lets a test act at a moment a shell script picks, and finds the process to act on. The script
 * creates `ready` and sleeps until it is gone; a watcher thread polls the temporary tree for it,
 * runs the test's action and only then removes it, which releases the script.
 */
#include "outside_hand.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace e2e {

const char ASK_OUTSIDE_HAND[] = ": > ready\nwhile [ -e ready ]; do sleep 0.01; done\n";

OutsideHand::OutsideHand(const std::string& tempDir, Act act)
    : tempDir_(tempDir), act_(std::move(act)), watcher_([this] { watch(); }) {}

OutsideHand::~OutsideHand() {
  // Set before the join, or the loop would not end; an action under way still finishes first.
  stop_ = true;
  watcher_.join();
}

void OutsideHand::watch() {
  namespace fs = std::filesystem;
  while (!stop_) {
    std::error_code error;
    // Directories come and go as it looks: what cannot be looked at now is
    // looked at the next time round.
    for (fs::recursive_directory_iterator it(tempDir_, error), end; !error && it != end;
         it.increment(error)) {
      if (it->path().filename() != "ready") continue;
      act_(++requests_, it->path().parent_path().string());
      fs::remove(it->path(), error);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

pid_t running_naro() { return running_naro(getpid()); }

pid_t running_naro(pid_t parentWanted) {
  namespace fs = std::filesystem;
  std::error_code error;
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(it->path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    // The name may itself hold spaces or parentheses, so fields are read after the last ')': "42
    // (naro) S 7" leaves "S 7", state S and parent 7.
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t parent = 0;
    rest >> state >> parent;
    // A zombie keeps its /proc entry until it is reaped, so it is passed over.
    if (line.substr(open + 1, close - open - 1) == "naro" && parent == parentWanted && state != 'Z')
      return static_cast<pid_t>(std::stol(name));
  }
  return -1;
}

}  // namespace e2e
