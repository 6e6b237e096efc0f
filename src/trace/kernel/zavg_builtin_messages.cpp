// The built-in copy of the kernel's message file "ZAVG001.MSG", so that the
// kernel's reports have a text even where no message file is installed. It
// must stay equal to the ZAVG001.MSG file beside this source (a test checks).
#include "trace/kernel/zavg_message_file.h"

namespace zavg {

std::string_view builtinKernelMessages() {
  static constexpr std::string_view kText = R"zavgmsg(# ZAVG001.MSG - texts of the RAS kernel's own reports and of its pop-up frame.
# Format: see MESSAGES.md. Lines at most 66 characters so that they fit the frame.

[3]
The error log could not be written completely; the disk may
be full. Error records may be lost until a write succeeds again.

[5]
There is not enough storage for an error record; the record
is lost.

[6]
A trace or event record larger than the trace buffer was cut
to the size of the buffer.

[7]
The text of this message could not be found in its message file.

[11]
The shared RAS kernel segment could not be created. The program
runs without trace.

[12]
The trace buffer was flushed after waiting 10 seconds for
writers still copying records; some records may be incomplete.

[13]
The log path was not found. Check the log path setting
(zavgset -PATH) and that the directory exists.

[14]
Too many files are open: a log file could not be opened.

[15]
The disk is full: records could not be written to the log.

[16]
The log file name is not valid. Check the log path and the
log names (zavgset -PATH, -TRC_NAME, -ERR_NAME).

[17]
An internal failure of a mutex, semaphore or registration
step occurred in %1S at detect point %2U.

[20]
%1S at detect point %2U received the unexpected result
code %3D.

[27]
+----------------------------------------------------------------------------+

[28]
|----------------------------------------------------------------------------|

[29]
|                                                                            |

[30]
+----------------------------------------------------------------------------+

[31]
 RAS Kernel Error 

[32]
 RAS Kernel Warning 

[33]
Reported by %1S at detect point %2U

[34]
Continue

[35]
Retry

[36]
Cancel
)zavgmsg";
  return kText;
}

}  // namespace zavg
