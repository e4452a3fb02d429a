// A datagram as rows of text and back: one row per OSC message, bundles
// unpacked, every value written so that it reads back to the same bytes.
// Anything the rows could not give back byte for byte (not OSC, a nested or
// empty bundle, an unknown type tag, text that is not UTF-8) is one row with
// the datagram's bytes in hex.
#ifndef QUILLORY_RECORDING_OSCROWS_H
#define QUILLORY_RECORDING_OSCROWS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace recording {

struct Row {
    std::uint64_t micros = 0;   // t: since the recording started
    std::uint64_t datagram = 0; // shared by the messages of one bundle
    std::string timetag;        // the bundle's time tag in decimal; empty for a message alone
    std::string address;        // empty for a datagram kept as hex
    std::string types;          // type tags without the leading comma
    std::vector<std::string> values; // one per argument that carries data; the hex bytes
    int line = 0;               // where a reader found it
};

// Appends the rows of one datagram to `out`, with `micros` and `number`.
void appendRows(const char *data, std::size_t size, std::uint64_t micros, std::uint64_t number,
                std::vector<Row> &out);

// The datagram that rows [first, first + count) stand for, all of one datagram
// number. False with *error set, naming the row at *badRow (an index into the
// range), for rows that are no datagram.
bool buildDatagram(const Row *first, std::size_t count, std::string &datagram, std::string *error,
                   std::size_t *badRow);

// A float as the rows write it: %.9g, with inf, -inf, -0, nan and -nan spelled
// out, and a NaN's payload as nan(0x5) (snan(0x5) for a signalling one).
void appendFloat(std::string &out, float value);
// Reads what appendFloat writes (and any %g number) to the same bits.
bool parseFloat(std::string_view text, float &value);

} // namespace recording

#endif
