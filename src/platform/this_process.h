// The process itself and the machine it runs on: its own path, its standard
// streams at start, the CPUs it may use.
#ifndef NARO_PLATFORM_THIS_PROCESS_H_
#define NARO_PLATFORM_THIS_PROCESS_H_

#include <string>

namespace naro::platform {

// The program's own resolved path: /proc/self/exe, else argument 0.
std::string program_path(const char* argument0);

// Opens /dev/null on standard input, output or error where one is closed, so
// that no file opened later takes a standard stream's number.
void open_closed_standard_streams();

// How many CPUs this process may run on.
unsigned usable_cpus();

}  // namespace naro::platform

#endif  // NARO_PLATFORM_THIS_PROCESS_H_
