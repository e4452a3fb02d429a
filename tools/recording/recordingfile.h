// The recording file: CSV (RFC 4180, UTF-8, LF line ends) that Python, R
// and spreadsheets read as a table.
//
//   # quillory-relay 3.5.1 recording, started 2026-12-13T13:12:16.482113Z
//   t,datagram,timetag,address,types,value
//   0.251304,1,1,/COG/PUSH,f,0.5
//   0.251304,2,1,/EXP/WINK_LEFT,f,0
//   ...
//   # stopped at 14.250000 s; 0 datagrams not recorded
//
// Messages with more than one argument go on in further columns; lines
// starting with '#' are comments.
#ifndef QUILLORY_RECORDING_RECORDINGFILE_H
#define QUILLORY_RECORDING_RECORDINGFILE_H

#include "oscrows.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace recording {

extern const char kColumns[]; // the header row, without its line end

// The comment line with the program, its version and the start time in UTC,
// then the header row.
std::string fileHeader(std::string_view program, std::chrono::system_clock::time_point started);
// The last line, written when a recording ends cleanly.
std::string fileFooter(std::uint64_t micros, std::uint64_t notRecorded);
// One row as a CSV line, with its line end.
void appendCsvLine(std::string &out, const Row &row);

// "12.345678": seconds with microseconds.
std::string formatSeconds(std::uint64_t micros);

// Calls `datagram` with the rows of each datagram in turn. It may refuse a
// datagram by returning false with *error set and *badRow the row to blame.
// `stoppedMicros`, when given, receives the footer's end time, or stays as it
// was for a recording that did not end cleanly. On failure *error is
// "PATH: line N: ..." (or "PATH: ..." for the file itself).
using DatagramRows = std::function<bool(const std::vector<Row> &rows, std::string *error, std::size_t *badRow)>;
bool readRecording(const std::string &path, const DatagramRows &datagram, std::uint64_t *stoppedMicros,
                   std::string *error);
// The same for a recording's text already in memory; `name` stands for the path.
bool readRecordingText(std::string_view text, const std::string &name, const DatagramRows &datagram,
                       std::uint64_t *stoppedMicros, std::string *error);

} // namespace recording

#endif
