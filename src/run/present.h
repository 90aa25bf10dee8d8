// Presenting one file at its turn: the kind tag on the progress line (batch
// mode), the body into the output (DIR.TXT or FILE_ID.DIZ) unless it was
// streamed there already, and the messages on standard error, with the screen
// kept safe where an archiver may have drawn on it. The batch run and the
// single-file run both come here, whoever described the file. A description
// that ends the run throws RunEnded once its messages are out.
#ifndef NARO_RUN_PRESENT_H_
#define NARO_RUN_PRESENT_H_

#include "describe/describe.h"
#include "platform/byte_sink.h"

namespace naro::console {
class Console;
class ProgressLine;
}  // namespace naro::console

namespace naro::run {

// Before the body: the tag in batch mode (`progress` is null in single-file
// mode). A file that could not be opened was never classified: it gets no
// tag, its message, and the run ends.
void present_start(console::Console& console, console::ProgressLine* progress,
                   const describe::Description& description);

// After the body: the messages, then the end of the run where the description
// says so.
void present_end(console::Console& console, const describe::Description& description);

// All of it, for a description whose body is in memory.
void present_description(console::Console& console, console::ProgressLine* progress,
                         const describe::Description& description, platform::ByteSink& output);

}  // namespace naro::run

#endif  // NARO_RUN_PRESENT_H_
