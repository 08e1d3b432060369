// Text for standard error that no result depends on (notices, the command
// line's messages): shown where it can be, dropped where it cannot.
#pragma once

#include <string>

namespace tarvo::bind {

// Writes `text` on sys.stderr (as it is now) and flushes it. Where that
// cannot be done (standard error closed or None, its reader gone, its disk
// full), or would wait (a pipe its reader lets fill), the text is dropped;
// a KeyboardInterrupt met meanwhile goes on.
void to_stderr(const std::string& text);

}  // namespace tarvo::bind
