// Reads a whole file that the user named, without ever blocking on it:
// FIFOs, devices and directories are refused before anything is read.
#ifndef KDK_REGULARFILE_H
#define KDK_REGULARFILE_H

#include <cstddef>
#include <string>

namespace kdk {

// Reads the regular file at `path` into `out`. On failure returns false and
// sets *error to "cannot open: <reason>", "not a regular file (a FIFO)",
// "larger than the 16 MiB limit" or "cannot read: <reason>".
bool readRegularFile(const std::string &path, std::size_t maxBytes, std::string &out, std::string *error);

} // namespace kdk

#endif
