// Presenting one file's description at its turn: the kind tag on the progress
// line (batch mode), the messages on standard error (with the screen kept safe
// where an archiver may draw on it), and the body into the output, DIR.TXT or
// FILE_ID.DIZ. The batch run and the single-file run both come here, whoever
// described the file.
#ifndef NARO_RUN_PRESENT_H_
#define NARO_RUN_PRESENT_H_

#include "classify/describe.h"
#include "platform/byte_sink.h"

class Console;

enum class Presented { DONE, ENDS_RUN };

Presented present_description(Console& console, const Description& description,
                              ByteSink& output, bool batchMode);

#endif  // NARO_RUN_PRESENT_H_
